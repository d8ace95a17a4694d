// Where a real quennix process finds its signaling server, what it says when it cannot reach one,
// and what becomes of a settings file it cannot read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "quennix_process.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"

namespace quennix::test {
namespace {

void WriteSettings(const TempDir& home, const std::string& text) {
  std::filesystem::create_directories(home.path() + "/Quennix");
  // The unnamed stream closes at the end of this statement, so the text is flushed before a
  // process can read it.
  std::ofstream(home.path() + "/Quennix/settings.ini") << text;
}

// The trailing slash matters: a caller below cuts off exactly one character to get host and port.
std::string DeadServer() { return "ws://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/"; }

TEST(AppStartUp, ServersFromTheSettingsFileAndAnEmptyServerOption) {
  XvfbDisplay display(800, 600);
  ASSERT_TRUE(display.ok());
  LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  TempDir home;
  WriteSettings(home, "[telemetry]\nenabled=0\n[signaling]\nservers=" + server.WebSocketUrl() + "\n");
  // --server "" cancels QUENNIX_SIGNALING_URL: the list from the settings file applies.
  QuennixProcess app({display.name(), DeadServer(), {"--server", ""}, {{"XDG_DATA_HOME", home.path()}}});
  ASSERT_TRUE(app.WaitForOutput("Registered on signaling server: ID=")) << app.Output();
  EXPECT_EQ(app.CountOutput("Signaling servers from the settings file"), 1u);
  EXPECT_EQ(app.CountOutput("Signaling server: ws://127.0.0.1:" + std::to_string(server.port()) + " (Host IDs 123456789)"),
            1u)
      << app.Output();
  EXPECT_EQ(app.Terminate(), 0);
}

TEST(AppStartUp, UnreachableServerStaysOnTheStatusLineWithTheWaysToSetOne) {
  XvfbDisplay display(800, 600);
  ASSERT_TRUE(display.ok());
  TempDir home;
  // Kept in a variable because each call may pick another port, and the file and the expected
  // message must name the same one.
  const std::string dead = DeadServer();
  WriteSettings(home, "[telemetry]\nenabled=0\n[signaling]\nservers=" + dead + "\n");
  QuennixProcess app({display.name(), "", {}, {{"XDG_DATA_HOME", home.path()}}});
  ASSERT_TRUE(app.WaitForOutput("Retrying host registration to signaling server...", 2)) << app.Output();
  const std::string hostPort = dead.substr(5, dead.size() - 6);
  // At least 2, not exactly 2, since another retry may be printed before the count.
  EXPECT_GE(app.CountOutput("Host status (3): Cannot reach the signaling server " + hostPort + ": "), 2u) << app.Output();
  EXPECT_GE(app.CountOutput("Connection refused. Set one with --server URL or servers=URL under [signaling] in " +
                            home.path() + "/Quennix/settings.ini."),
            2u)
      << app.Output();
  EXPECT_EQ(app.CountOutput("Reconnecting to network..."), 0u) << app.Output();
  EXPECT_EQ(app.Terminate(), 0);
}

// A settings file too large to read whole is kept as it is through a whole run, reports off.
TEST(AppStartUp, SettingsFileThatCannotBeReadWholeOutlivesARun) {
  XvfbDisplay display(800, 600);
  ASSERT_TRUE(display.ok());
  LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  TempDir home;
  // The filler alone is 71680 bytes, above the 65536 of the limit.
  const std::string text = "[telemetry]\nenabled=0\n[notes]\nmine=" + std::string(70 * 1024, 'x') + "\n";
  WriteSettings(home, text);
  QuennixProcess app({display.name(), server.WebSocketUrl(), {}, {{"XDG_DATA_HOME", home.path()}}});
  ASSERT_TRUE(app.WaitForOutput("Registered on signaling server: ID=")) << app.Output();
  // Ends the process before the file is compared, so a write during shutdown would be caught too.
  EXPECT_EQ(app.Terminate(), 0);
  EXPECT_EQ(app.CountOutput("cannot be read (it holds more than 64 KiB): it is kept as it is, and session reports "
                            "are off"),
            1u)
      << app.Output();
  std::ifstream in(home.path() + "/Quennix/settings.ini");
  // A plain truth check keeps a failure from printing both 70 KiB texts.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == text);
}

}  // namespace
}  // namespace quennix::test
