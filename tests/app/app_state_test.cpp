#include "app/app_state.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/scoped_env.h"

namespace quennix {
namespace {

TEST(AppStateTexts, ServerNamesAndIdGroups) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"wss://signal.example:443/ws?x=1", "signal.example:443"},
      {"ws://127.0.0.1:8080/", "127.0.0.1:8080"},
      {"ws://host#frag", "host"},
      {"no-scheme/path", "no-scheme"},
      {"", ""},
  };
  for (const auto& [url, name] : names) EXPECT_EQ(WideToUtf8(ServerDisplayName(url).c_str()), name) << url;

  EXPECT_EQ(WideToUtf8(FormatNolvetId("123456789").c_str()), "123 456 789");
  // Eight digits do not make a full ID, so the text comes back ungrouped.
  EXPECT_EQ(WideToUtf8(FormatNolvetId("12345678").c_str()), "12345678");
  EXPECT_EQ(WideToUtf8(FormatNolvetId("").c_str()), "");
}

TEST(AppStateTexts, UnreachableServerNamesTheFailureAndTheSettingsFile) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string file;
  } cases[] = {
      {nullptr, "/home/u", "~/.local/share/Quennix/settings.ini"},
      {"/data/x", "/home/u", "/data/x/Quennix/settings.ini"},
      {"/home/u/data", "/home/u", "~/data/Quennix/settings.ini"},
      {nullptr, nullptr, "settings.ini"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(WideToUtf8(UnreachableServerText("wss://signal1.example/path", u"Error resolving \u201csignal1\u201d").c_str()),
              "Cannot reach the signaling server signal1.example: Error resolving \u201csignal1\u201d. Set one with "
              "--server URL or servers=URL under [signaling] in " + c.file + ".");
  }
}

}  // namespace
}  // namespace quennix
