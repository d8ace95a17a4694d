#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/plain_signaling.h"

namespace quennix {
namespace {

// One row of the table: the arguments and environment going in, then the fields expected out. The
// defaults at the end let a row name only what differs from an empty command line.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> env;
  std::string id, pin;
  std::optional<std::string> server = std::nullopt;
  int disconnectAfter = 0;
  bool autoAccept = false;
};

TEST(CommandLine, ReadsTheTableLeftToRight) {
  const std::vector<Case> cases = {
      {"connect", {"--connect", "111", "222"}, {}, "111", "222"},
      {"short connect", {"-c", "111", "222"}, {}, "111", "222"},
      {"connect without its PIN changes nothing", {"--connect", "111"}, {}, "", ""},
      {"id then connect", {"--id", "A", "--connect", "B", "C"}, {}, "B", "C"},
      {"connect then id", {"--connect", "B", "C", "--id", "A"}, {}, "A", "C"},
      {"id alone", {"--id", "A"}, {}, "A", ""},
      {"values taken verbatim", {"--id", "--pin", "--pin", "x"}, {}, "--pin", "x"},
      {"other letter case ignored", {"--Connect", "1", "2", "--ID", "3", "-Y"}, {}, "", ""},
      {"unknown arguments ignored", {"--bogus", "--pin", "7", "stray"}, {}, "", "7"},
      {"environment server", {}, "ws://env/", "", "", "ws://env/"},
      {"empty environment is no override", {}, "", "", "", std::nullopt},
      {"--server replaces the environment", {"--server", "ws://arg/"}, "ws://env/", "", "", "ws://arg/"},
      {"--server last keeps the environment", {"--server"}, "ws://env/", "", "", "ws://env/"},
      {"--server empty cancels the environment", {"--server", ""}, "ws://env/", "", "", std::nullopt},
      {"--server empty cancels an earlier one", {"--server", "ws://arg/", "--server", ""}, {}, "", "", std::nullopt},
      {"disconnect-after digits", {"--disconnect-after", "12"}, {}, "", "", std::nullopt, 12},
      {"disconnect-after digits then letters", {"--disconnect-after", " 12s"}, {}, "", "", std::nullopt, 12},
      {"disconnect-after negative", {"--disconnect-after", "-5"}, {}, "", "", std::nullopt, 0},
      {"disconnect-after text", {"--disconnect-after", "abc"}, {}, "", "", std::nullopt, 0},
      {"later occurrence wins", {"--disconnect-after", "3", "--disconnect-after", "9"}, {}, "", "", std::nullopt, 9},
      {"auto-accept", {"--auto-accept"}, {}, "", "", std::nullopt, 0, true},
      {"short auto-accept", {"-y"}, {}, "", "", std::nullopt, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = ParseCommandLine(c.args, c.env);
    EXPECT_EQ(line.remoteNolvetId, c.id);
    EXPECT_EQ(line.remotePin, c.pin);
    EXPECT_EQ(line.signalingOverride, c.server);
    EXPECT_EQ(line.disconnectAfterSec, c.disconnectAfter);
    EXPECT_EQ(line.autoAccept, c.autoAccept);
  }
}

TEST(CommandLine, HelpNamesTheVisiblePin) {
  EXPECT_TRUE(ParseCommandLine({"--help"}, std::nullopt).help);
  const std::string usage = UsageText();
  EXPECT_NE(usage.find("--connect"), std::string::npos);
  // The help text must say that a PIN given as an argument shows up in the process list.
  EXPECT_NE(usage.find("process list"), std::string::npos);
}

// Every switch the README tells a user to set is in the help too.
TEST(CommandLine, HelpNamesEveryEnvironmentSwitchOfTheReadme) {
  std::ifstream readme(QUENNIX_SOURCE_DIR "/README.md");
  ASSERT_TRUE(readme.good());
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  const std::string usage = UsageText();
  const std::regex name("QUENNIX_[A-Z_]+");
  int found = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it, ++found) {
    EXPECT_NE(usage.find(it->str()), std::string::npos) << it->str();
  }
  EXPECT_GT(found, 0);
}

TEST(PlainSignaling, OnlyUnencryptedServersElsewhereAreFlagged) {
  // The host is what decides, not how the URL begins: a name that merely starts with a loopback
  // address is remote, while a user part before a loopback host changes nothing. The scheme is
  // matched in either letter case.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ws://127.0.0.1:8080/", false},  {"ws://localhost/", false},        {"ws://[::1]:9/", false},
      {"ws://user@127.0.0.1/", false},  {"wss://example.org/", false},     {"WS://example.org/", true},
      {"ws://10.0.0.5:8080/", true},    {"ws://127.0.0.1.example.org/", true}, {"ws://example.org?x", true},
  };
  for (const auto& [url, plain] : cases) EXPECT_EQ(IsPlainRemoteSignaling(url), plain) << url;
}

}  // namespace
}  // namespace quennix
