// Two real quennix processes, one of which freezes (SIGSTOP) as a machine that hangs or loses its
// network would: the other side must not wait for it for ever. The status lines are read back
// from each process's log, where every change of a window's status line is written.
//
// Two of these take a while: the frozen peer is noticed by the peer connection's consent checks
// (about 10 s), and the viewer gives up on an answer a little after the host's own 30 s.
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "quennix_process.h"
#include "support/local_signaling_server.h"
#include "support/x_screen_grab.h"
#include "support/x_tool.h"
#include "support/xvfb_display.h"

namespace quennix::test {
namespace {

constexpr const char* kDemoId = "123456789";
constexpr const char* kDemoPin = "424242";

// The text of the last line of the output that starts with prefix ("Host status (" ...), after
// its level: what the status line shows now.
std::string LastStatus(const std::string& output, const std::string& name) {
  const std::string prefix = name + " status (";
  const size_t at = output.rfind(prefix);
  if (at == std::string::npos) return "";
  const size_t begin = output.find("): ", at);
  const size_t end = output.find('\n', at);
  if (begin == std::string::npos || begin > end) return "";
  std::string text = output.substr(begin + 3, end - begin - 3);
  const size_t colour = text.find('\x1B');  // the console's colour reset
  if (colour != std::string::npos) text.resize(colour);
  return text;
}

// The display as the user sees it, for a look at the status lines (build/test-output/).
void SaveScreen(const std::string& display, const std::string& file) {
  const ScreenGrab grab = GrabXScreen(display);
  if (!grab.ok()) return;
  QImage image(reinterpret_cast<const uchar*>(grab.pixels.data()), grab.width, grab.height, grab.width * 4,
               QImage::Format_RGB32);
  image.save(QString::fromStdString(TestOutputDir("app_frozen_peer") + "/" + file));
}

class FrozenPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hostDisplay_.ok());
    ASSERT_TRUE(viewerDisplay_.ok());
  }

  // heartbeat: the server's ping interval in seconds ("0": the server never notices a silent peer).
  void StartServer(const std::string& heartbeat) {
    server_ = std::make_unique<LocalSignalingServer>(
        std::vector<std::string>{"--demo-id", kDemoId, "--demo-pin", kDemoPin, "--heartbeat", heartbeat});
    ASSERT_TRUE(server_->started());
  }

  std::string ServerName() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // A frozen host runs again: it acted on no stale request and is ready under the same server.
  void ThawAndExpectTheHostReadyAgain(QuennixProcess& host) const {
    host.Thaw();
    ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections", 2)) << host.Output();
    EXPECT_EQ(LastStatus(host.Output(), "Host"), "Ready for incoming connections");
    EXPECT_EQ(LastStatus(host.Output(), "Server"), ServerName());
    EXPECT_EQ(host.CountOutput("Host session active"), 0u);
    SaveScreen(hostDisplay_.name(), std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                        "_host.png");
  }

  QuennixOptions Options(const std::string& display, std::vector<std::string> args) const {
    return {display, server_->WebSocketUrl(), std::move(args), {}};
  }

  XvfbDisplay hostDisplay_{1024, 600};
  XvfbDisplay viewerDisplay_{1024, 600};
  std::unique_ptr<LocalSignalingServer> server_;
};

// Takes about 10 s. The viewer freezes during a session, and the server (without pings) never
// says it left: the host's peer connection notices, and the host ends the session as after any
// end and registers again.
TEST_F(FrozenPeer, FrozenViewerEndsTheHostsSessionByItsPeerConnection) {
  StartServer("0");
  QuennixProcess host(Options(hostDisplay_.name(), {"--auto-accept"}));
  ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections")) << host.Output();
  QuennixProcess viewer(Options(viewerDisplay_.name(), {"--connect", kDemoId, kDemoPin}));
  ASSERT_TRUE(viewer.WaitForOutput("Viewer: first picture")) << viewer.Output();
  ASSERT_TRUE(host.WaitForOutput("Host status (2): Session: Connected")) << host.Output();

  viewer.Freeze();
  ASSERT_TRUE(host.WaitForOutput("Host status (1): Viewer disconnected. Re-registering...", 1,
                                 std::chrono::seconds(60)))
      << LastStatus(host.Output(), "Host");
  EXPECT_TRUE(host.WaitForOutput("Host: the peer connection ended"));
  ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections", 2)) << host.Output();
  EXPECT_EQ(LastStatus(host.Output(), "Server"), ServerName());
  SaveScreen(hostDisplay_.name(), "host_after_frozen_viewer.png");
  viewer.Thaw();
  EXPECT_EQ(host.Terminate(), 0);
}

// Takes about 35 s. The host freezes before a viewer asks, and the server (without pings) keeps
// it joinable: the viewer gives up a little after the host's own countdown would have declined,
// with a text that says why. The host, running again, does not leave the stale request up.
TEST_F(FrozenPeer, ViewerGivesUpOnAFrozenHostsAnswer) {
  StartServer("0");
  QuennixProcess host(Options(hostDisplay_.name(), {}));
  ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections")) << host.Output();
  host.Freeze();
  QuennixProcess viewer(Options(viewerDisplay_.name(), {"--connect", kDemoId, kDemoPin}));
  ASSERT_TRUE(viewer.WaitForOutput("Viewer status (1): Waiting for remote user to accept...")) << viewer.Output();
  ASSERT_TRUE(viewer.WaitForOutput("Viewer status (3): Network error: The remote host did not answer.", 1,
                                   std::chrono::seconds(60)))
      << LastStatus(viewer.Output(), "Viewer");
  EXPECT_EQ(viewer.CountOutput("Viewer status (1): Waiting for remote user to accept..."), 1u);
  SaveScreen(viewerDisplay_.name(), "viewer_gave_up.png");

  ThawAndExpectTheHostReadyAgain(host);
  EXPECT_EQ(viewer.Terminate(), 0);
  EXPECT_EQ(host.Terminate(), 0);
}

// The host freezes with a request on its screen; the server, pinging, drops it: the waiting viewer
// hears so at once, and the host, running again, drops the request with its connection, registers
// again and says so, instead of acting on the request with a session nobody will join.
TEST_F(FrozenPeer, ServerDropsAFrozenHostAndItsStaleRequestGoesWithIt) {
  StartServer("1");
  QuennixProcess host(Options(hostDisplay_.name(), {}));
  ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections")) << host.Output();
  QuennixProcess viewer(Options(viewerDisplay_.name(), {"--connect", kDemoId, kDemoPin}));
  ASSERT_TRUE(host.WaitForOutput("Incoming connection request. Displaying approval prompt.")) << host.Output();
  host.Freeze();
  ASSERT_TRUE(viewer.WaitForOutput("Viewer status (3): Peer disconnected.", 1, std::chrono::seconds(20)))
      << LastStatus(viewer.Output(), "Viewer");
  SaveScreen(viewerDisplay_.name(), "viewer_host_dropped.png");

  ThawAndExpectTheHostReadyAgain(host);
  EXPECT_EQ(viewer.Terminate(), 0);
  EXPECT_EQ(host.Terminate(), 0);
}

}  // namespace
}  // namespace quennix::test
