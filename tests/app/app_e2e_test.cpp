// Two real quennix processes on two X displays with the local signaling server between them.
#include <dirent.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "quennix_process.h"
#include "x_desktop.h"
#include "rtc/http_client.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/x_tool.h"
#include "support/xvfb_display.h"

namespace quennix::test {
namespace {

// The signaling server is started with this ID and PIN, so the tests know in advance what the host
// registers as and what the viewer must enter.
constexpr const char* kDemoId = "123456789";
constexpr const char* kDemoPin = "424242";
constexpr uint32_t kHostColour = 0x3366CC;  // the host's desktop background, RGB

// The main window's controls sit at their design rectangles of a 760 x 470 window.
constexpr Point kAccept{116, 310}, kDecline{280, 310}, kIdField{562, 198}, kPinField{562, 262}, kConnect{562, 310};

std::string MainWindowId(const std::string& display) {
  std::string id = RunXToolUntilOutput(display, {"xdotool", "search", "--onlyvisible", "--name", "^Quennix$"});
  return id.substr(0, id.find('\n'));
}

void ClickMainWindow(const std::string& display, Point at) {
  const std::string window = MainWindowId(display);
  ASSERT_FALSE(window.empty());
  RunXTool(display,
           {"xdotool", "mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

void TypeInto(const std::string& display, Point field, const std::string& text) {
  ClickMainWindow(display, field);
  RunXTool(display, {"xdotool", "key", "ctrl+a", "BackSpace"});
  RunXTool(display, {"xdotool", "type", "--delay", "20", text});
}

// Whether any canvas dump in the folder has the RGB colour at (x, y).
bool AnyDumpHasPixel(const std::string& folder, uint32_t x, uint32_t y, uint32_t rgb) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Once a match is found the remaining entries are skipped rather than returned from, so
    // closedir is still reached. The size test comes before substr, where a shorter name would
    // make the start position wrap around.
    if (found || name.size() < 4 || name.substr(name.size() - 4) != ".raw") continue;
    std::ifstream in(folder + "/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Pixels start after a 12-byte header, so a shorter file has none to look at.
    if (bytes.size() < 12) continue;
    const uint32_t width = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
    // The width is the little-endian number at bytes 4 to 7, and each pixel takes four bytes. With
    // a width of 1280, the pixel (1200, 650) starts at 12 + (650 * 1280 + 1200) * 4 = 3332812. x
    // must be below the width, or the index lands in a later row.
    const size_t at = 12 + (size_t{y} * width + x) * 4;
    if (at + 3 > bytes.size()) continue;
    // Bytes are stored blue, green, red, so 0x3366CC appears as CC 66 33. The fourth byte takes no
    // part in the comparison.
    found = (uint32_t{bytes[at + 2]} << 16 | bytes[at + 1] << 8 | bytes[at]) == rgb;
  }
  closedir(dir);
  return found;
}

// Each round lists the folder afresh, so dumps written while waiting are seen too. Gives up after
// 30 seconds.
bool WaitForDumpedPixel(const std::string& folder, uint32_t x, uint32_t y, uint32_t rgb) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!AnyDumpHasPixel(folder, x, y, rgb)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The types of the frames the server received, in order.
std::vector<std::string> ReceivedFrames(const LocalSignalingServer& server) {
  rtc::HttpClient http;
  std::vector<std::string> types;
  // The body is an array of strings, each being the text of one frame, so every element is parsed
  // a second time.
  for (const auto& text : nlohmann::json::parse(http.Get(server.HttpUrl("/test/received")).body)) {
    // With exceptions turned off, a frame that is not JSON gives a discarded value. That is no
    // object, so the next line passes over it instead of ending the test.
    const auto frame = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
    if (frame.is_object() && frame.contains("type")) types.push_back(frame["type"].get<std::string>());
  }
  return types;
}

// Every "accept" the host sent follows an "offer" since the one before.
void ExpectOfferBeforeEveryAccept(const std::vector<std::string>& frames) {
  bool offered = false;
  size_t accepts = 0;
  for (const std::string& type : frames) {
    if (type == "offer") offered = true;
    if (type == "accept") {
      EXPECT_TRUE(offered) << "an accept went out before its offer";
      // Each offer pays for one accept. The order offer, accept, offer, accept passes, while
      // offer, accept, accept fails at the second accept.
      offered = false;
      ++accepts;
    }
  }
  // Without this, a list with no accept at all would pass, since the check in the loop would never
  // run.
  EXPECT_GT(accepts, 0u);
}

class AppProcesses : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no process is started against a
  // missing display or server.
  void SetUp() override {
    ASSERT_TRUE(hostDisplay_.ok());
    ASSERT_TRUE(viewerDisplay_.ok());
    ASSERT_TRUE(server_.started());
  }

  // The displays and the server belong to the fixture, while the processes are locals of each
  // test. The processes are therefore stopped before the displays and the server they use go away.
  XvfbDisplay hostDisplay_{1280, 720};
  XvfbDisplay viewerDisplay_{1280, 720};
  LocalSignalingServer server_{{"--demo-id", kDemoId, "--demo-pin", kDemoPin, "--test-hooks"}};
};

TEST_F(AppProcesses, AutoAcceptedViewerStreamsLeavesAndReachesTheHostAgain) {
  PaintRoot(hostDisplay_.name(), kHostColour);
  // Something keeps changing on the host, so that pictures keep coming.
  ChangingSquare square(hostDisplay_.name(), 1100, 40);
  QuennixProcess host({hostDisplay_.name(), server_.WebSocketUrl(), {"--auto-accept"}, {}});
  ASSERT_TRUE(host.WaitForOutput(std::string("Registered on signaling server: ID=") + kDemoId)) << host.Output();
  ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections"));
  EXPECT_EQ(host.CountOutput(kDemoPin), 0u) << "the PIN is never logged";

  TempDir dumps;
  QuennixProcess viewer({viewerDisplay_.name(), server_.WebSocketUrl(),
                         {"--connect", kDemoId, kDemoPin, "--disconnect-after", "8"},
                         {{"QUENNIX_DUMP_CANVAS", dumps.path()}}});
  ASSERT_TRUE(viewer.WaitForOutput("Viewer: first picture")) << viewer.Output();
  EXPECT_FALSE(
      RunXToolUntilOutput(viewerDisplay_.name(), {"xdotool", "search", "--name", "Quennix Remote Session — Connected"})
          .empty());
  // The host's desktop arrives in the viewer's picture (bottom right: not under the main window).
  EXPECT_TRUE(WaitForDumpedPixel(dumps.path(), 1200, 650, kHostColour));
  ExpectOfferBeforeEveryAccept(ReceivedFrames(server_));

  // The viewer's pointer moves the host's: the remote-session window shows the desktop 1:1.
  const std::string remote = RunXToolUntilOutput(
      viewerDisplay_.name(), {"xdotool", "search", "--onlyvisible", "--name", "Quennix Remote Session"});
  ASSERT_FALSE(remote.empty());
  const std::string remoteId = remote.substr(0, remote.find('\n'));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int step = 0;; ++step) {
    const int x = 300 + step % 2;  // a move to where the pointer is already makes no event
    RunXTool(viewerDisplay_.name(), {"xdotool", "mousemove", "--window", remoteId, std::to_string(x), "200"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Point seen = PointerOn(hostDisplay_.name());
    if (seen.x == x && seen.y == 200) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "host pointer at " << seen.x << "," << seen.y;
  }

  // --disconnect-after ends it; the host registers again under the same ID.
  ASSERT_TRUE(viewer.WaitForOutput("--disconnect-after: disconnecting."));
  ASSERT_TRUE(viewer.WaitForOutput("Viewer status (0): Disconnected. Ready to connect."));
  ASSERT_TRUE(host.WaitForOutput("Host status (1): Viewer disconnected. Re-registering..."));
  ASSERT_TRUE(host.WaitForOutput(std::string("Registered on signaling server: ID=") + kDemoId, 2)) << host.Output();
  ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections", 2));

  // Typed into the viewer's main window this time.
  TypeInto(viewerDisplay_.name(), kIdField, "123 456 789");
  TypeInto(viewerDisplay_.name(), kPinField, kDemoPin);
  ClickMainWindow(viewerDisplay_.name(), kConnect);
  ASSERT_TRUE(viewer.WaitForOutput("Viewer: first picture", 2)) << viewer.Output();
  ExpectOfferBeforeEveryAccept(ReceivedFrames(server_));

  EXPECT_EQ(viewer.Terminate(), 0);
  EXPECT_NE(viewer.Output().find("Quennix terminated."), std::string::npos);
  EXPECT_EQ(host.Terminate(), 0);
}

// The host runs without --auto-accept, so each request waits for a click. The same two processes
// go through a refusal and then an accepted request, which shows that declining leaves both ready
// for another try.
TEST_F(AppProcesses, ClicksOnThePromptDeclineAndAccept) {
  QuennixProcess host({hostDisplay_.name(), server_.WebSocketUrl(), {}, {}});
  ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections")) << host.Output();
  QuennixProcess viewer({viewerDisplay_.name(), server_.WebSocketUrl(), {"--connect", kDemoId, kDemoPin}, {}});
  ASSERT_TRUE(host.WaitForOutput("Incoming connection request. Displaying approval prompt.")) << host.Output();
  // The click must follow the prompt's log line, as there is nothing to decline before it.
  ClickMainWindow(hostDisplay_.name(), kDecline);
  ASSERT_TRUE(host.WaitForOutput("Host status (3): Connection request declined.")) << host.Output();
  ASSERT_TRUE(viewer.WaitForOutput("Viewer status (3): Declined: Host declined connection request."))
      << viewer.Output();

  // Nothing is typed here: the second attempt relies on the fields still holding the ID and PIN
  // given with --connect.
  ClickMainWindow(viewerDisplay_.name(), kConnect);
  ASSERT_TRUE(host.WaitForOutput("Incoming connection request. Displaying approval prompt.", 2)) << host.Output();
  ClickMainWindow(hostDisplay_.name(), kAccept);
  ASSERT_TRUE(host.WaitForOutput("User accepted connection request."));
  ASSERT_TRUE(viewer.WaitForOutput("Viewer: first picture")) << viewer.Output();
  ExpectOfferBeforeEveryAccept(ReceivedFrames(server_));
}

TEST(AppStartUp, FailuresAndIgnoredArguments) {
  {
    SCOPED_TRACE("no display");
    QuennixProcess noDisplay({"", "ws://127.0.0.1:9/", {}, {}});
    EXPECT_EQ(noDisplay.Wait(), 1);
    EXPECT_NE(noDisplay.Output().find("Failed to create main window."), std::string::npos) << noDisplay.Output();
  }
  {
    SCOPED_TRACE("display that does not exist");
    QuennixProcess wrongDisplay({":4093", "ws://127.0.0.1:9/", {}, {}});
    EXPECT_EQ(wrongDisplay.Wait(), 1);
  }
  XvfbDisplay display(640, 480);
  ASSERT_TRUE(display.ok());
  {
    SCOPED_TRACE("renderer cannot start (no OpenGL for Qt)");
    QuennixProcess noRenderer({display.name(), "ws://127.0.0.1:9/", {}, {{"QT_XCB_GL_INTEGRATION", "none"}}});
    ASSERT_TRUE(noRenderer.WaitForOutput("Failed to initialise OpenGL Renderer.")) << noRenderer.Output();
    // The user acknowledges "OpenGL initialization failed.".
    const std::string box =
        RunXToolUntilOutput(display.name(), {"xdotool", "search", "--onlyvisible", "--name", "^Error$"});
    RunXTool(display.name(), {"xdotool", "key", "--window", box.substr(0, box.find('\n')), "Return"});
    EXPECT_EQ(noRenderer.Wait(), 1);
    EXPECT_EQ(noRenderer.CountOutput("Host: registering"), 0u);
  }
  const std::string unreachable = "ws://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  // Unknown arguments and an option without its values are ignored; an unreachable server is
  // retried, not fatal.
  QuennixProcess app({display.name(), unreachable, {"--bogus", "--connect", "123456789"}, {}});
  ASSERT_TRUE(app.WaitForOutput("Host status (3): Cannot reach the signaling server 127.0.0.1:")) << app.Output();
  ASSERT_TRUE(app.WaitForOutput("Retrying host registration to signaling server...", 2)) << app.Output();
  EXPECT_EQ(app.CountOutput("Viewer: joining"), 0u);
  EXPECT_EQ(app.Terminate(), 0);
  EXPECT_NE(app.Output().find("Quennix terminated."), std::string::npos);
}

TEST(AppStartUp, PlainSignalingElsewhereIsWarnedAbout) {
  // The address lies in a block reserved for documentation. It is not loopback, which is what
  // makes the unencrypted scheme worth a warning.
  QuennixProcess app({"", "ws://192.0.2.1:8080/", {}, {{"QUENNIX_TELEMETRY", "0"}}});
  EXPECT_EQ(app.Wait(), 1);  // no display: it stops after reading its servers
  EXPECT_NE(app.Output().find("is not encrypted (ws://)"), std::string::npos) << app.Output();
}

TEST(AppStartUp, HelpOfEveryProgramExitsZero) {
  const std::string server = std::string(QUENNIX_SOURCE_DIR) + "/tools/signaling-server/signaling_server.py";
  const std::vector<std::vector<std::string>> programs = {
      {QUENNIX_APP_BINARY, "--help"}, {QUENNIX_DEMO_BINARY, "--help"}, {"/usr/bin/python3", server, "--help"}};
  for (const auto& argv : programs) {
    int code = -1;
    const XToolResult result = RunXTool("", argv);
    code = result.exitCode;
    const std::string& out = result.out;
    EXPECT_EQ(code, 0) << argv[0];
    EXPECT_NE(out.find("usage"), std::string::npos) << argv[0] << ": " << out;
  }
}

}  // namespace
}  // namespace quennix::test
