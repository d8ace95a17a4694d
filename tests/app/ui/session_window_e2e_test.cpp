// The remote-session window of a real viewer process on a 1600 x 900 desktop with a window
// manager (openbox) and a docked tray, connected to a real host process on a display of its own:
// where the window opens, frame and all; that the main window comes back where the user left it;
// and where the host's pointer shows in the viewer's picture. Read back from the screen.
#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/managed_desktop.h"
#include "app/quennix_process.h"
#include "app/x_desktop.h"
#include "support/local_signaling_server.h"
#include "telemetry/received_reports.h"
#include "support/x_screen_grab.h"
#include "support/x_tool.h"
#include "support/xvfb_display.h"

namespace quennix::test {
namespace {

constexpr const char* kDemoId = "123456789";
constexpr const char* kDemoPin = "424242";
constexpr uint32_t kHostColour = 0x3366CC;
constexpr uint32_t kPointerColour = 0xFF00FF;  // the host's pointer: a magenta square
constexpr int kPointerSide = 16;
// Design points of the main window's ID and PIN boxes (client area 760 x 470).
constexpr Point kIdBox{562, 198}, kPinBox{562, 262};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Save(const ScreenGrab& grab, const std::string& file) {
  QImage image(reinterpret_cast<const uchar*>(grab.pixels.data()), grab.width, grab.height, grab.width * 4,
               QImage::Format_RGB32);
  image.save(QString::fromStdString(TestOutputDir("session_window") + "/" + file));
}

unsigned long VisibleWindow(const std::string& display, const std::string& name) {
  const std::string out = RunXTool(display, {"xdotool", "search", "--onlyvisible", "--name", name}).out;
  return out.empty() ? 0 : std::stoul(out.substr(0, out.find('\n')));
}

std::string Text(const Rect& r) {
  return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height) + ")";
}

// Pixels of the colour within the rectangle of the grab.
int CountColour(const ScreenGrab& grab, const Rect& r, uint32_t rgb) {
  int n = 0;
  for (int y = std::max(r.y, 0); y < std::min(r.Bottom(), grab.height); ++y) {
    for (int x = std::max(r.x, 0); x < std::min(r.Right(), grab.width); ++x) n += (grab.At(x, y) & 0xFFFFFF) == rgb;
  }
  return n;
}

// A host on a display of the given size, accepting every viewer.
struct Host {
  Host(int width, int height, const std::string& url) : x(width, height) {
    if (!x.ok()) return;
    PaintRoot(x.name(), kHostColour);
    SetRootCursor(x.name(), kPointerColour, kPointerSide);
    RunXTool(x.name(), {"xdotool", "mousemove", std::to_string(width - 40), std::to_string(height - 40)});
    process = std::make_unique<QuennixProcess>(QuennixOptions{x.name(), url, {"--auto-accept"}, {}});
  }
  bool Ready() const { return process && process->WaitForOutput("Host status (0): Ready for incoming connections"); }
  XvfbDisplay x;
  std::unique_ptr<QuennixProcess> process;
};

// The viewer's desktop: a 1600 x 900 screen with a window manager and, when asked for, a tray
// that keeps a strip of the screen for itself (the work area is then smaller than the screen).
class SessionWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()); }
  void StartDesktop(bool tray) {
    desk_ = std::make_unique<ManagedDesktop>(1600, 900, tray);
    ASSERT_TRUE(desk_->ok()) << "openbox (and trayer) on the viewer's display";
  }
  const std::string& Desk() const { return desk_->display(); }

  // The window's client area and frame once the window manager has framed it and it stays put.
  struct Placed {
    Rect client, frame;
  };
  Placed Settled(unsigned long window) const {
    Placed last;
    WaitUntil([&] {
      const Placed now{desk_->ClientRect(window), desk_->FrameRect(window)};
      const bool same = Text(now.frame) == Text(last.frame) && now.frame.y < now.client.y;
      last = now;
      return same;
    }, std::chrono::seconds(10));
    return last;
  }
  bool Maximized(unsigned long window) const {
    const std::string state = RunXTool(Desk(), {"xprop", "-id", std::to_string(window), "_NET_WM_STATE"}).out;
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  }

  void ClickMain(Point design) {
    const Rect main = desk_->ClientRect(VisibleWindow(Desk(), "^Quennix$"));
    RunXTool(Desk(), {"xdotool", "mousemove", std::to_string(main.x + design.x), std::to_string(main.y + design.y),
             "click", "1"});
  }
  void TypeInto(Point box, const std::string& text) {
    ClickMain(box);
    RunXTool(Desk(), {"xdotool", "key", "ctrl+a", "BackSpace"});
    RunXTool(Desk(), {"xdotool", "type", "--delay", "15", text});
  }
  // The remote-session window once the viewer shows its first picture, or 0.
  unsigned long RemoteWindowOf(const QuennixProcess& viewer) {
    if (!viewer.WaitForOutput("Viewer: first picture")) {
      ADD_FAILURE() << viewer.Output();
      return 0;
    }
    unsigned long remote = 0;
    WaitUntil([&] { return (remote = VisibleWindow(Desk(), "^Quennix Remote Session")) != 0; });
    return remote;
  }
  // The disconnect chord in the remote-session window, confirmed with Return.
  void LeaveSession(QuennixProcess& viewer, unsigned long remote) {
    const size_t before = viewer.CountOutput("Disconnected. Ready to connect.");
    RunXTool(Desk(), {"xdotool", "windowactivate", "--sync", std::to_string(remote)});
    RunXTool(Desk(), {"xdotool", "key", "ctrl+z"});
    ASSERT_TRUE(WaitUntil([&] { return VisibleWindow(Desk(), "^Quennix Remote Session$") != 0; }))
        << "the question";
    RunXTool(Desk(), {"xdotool", "key", "Return"});
    ASSERT_TRUE(viewer.WaitForOutput("Disconnected. Ready to connect.", before + 1)) << viewer.Output();
  }

  std::unique_ptr<ManagedDesktop> desk_;
  LocalSignalingServer server_{{"--demo-id", kDemoId, "--demo-pin", kDemoPin, "--test-hooks"}};
};

TEST_F(SessionWindow, OpensWithItsFrameOnTheWorkAreaAndTheMainWindowComesBackWhereItWas) {
  struct Case {
    int width, height;
    bool tray;
    bool maximized;  // the window with its frame does not fit the work area
  };
  // As large as a screen that is all work area, and smaller than a work area a tray makes smaller.
  for (const Case c : {Case{1600, 900, false, true}, Case{1280, 720, true, false}}) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE("remote desktop " + size);
    StartDesktop(c.tray);
    const Rect work = desk_->WorkArea();
    Host host(c.width, c.height, server_.WebSocketUrl());
    ASSERT_TRUE(host.Ready()) << host.process->Output();
    QuennixProcess viewer({Desk(), server_.WebSocketUrl(), {}, {}});
    unsigned long main = 0;
    ASSERT_TRUE(WaitUntil([&] { return (main = VisibleWindow(Desk(), "^Quennix$")) != 0; }));
    // Once the window manager has placed it, the user puts the main window somewhere of their own.
    Settled(main);
    RunXTool(Desk(), {"xdotool", "windowmove", "--sync", std::to_string(main), "131", "72"});
    const Placed mainBefore = Settled(main);
    ASSERT_EQ(Text(mainBefore.client).substr(0, 8), "(131,72 ") << "moved by the user";
    TypeInto(kIdBox, kDemoId);
    TypeInto(kPinBox, kDemoPin);
    RunXTool(Desk(), {"xdotool", "key", "Return"});
    const unsigned long remote = RemoteWindowOf(viewer);
    ASSERT_NE(remote, 0u);
    if (c.maximized) WaitUntil([&] { return Maximized(remote); }, std::chrono::seconds(10));
    const Placed placed = Settled(remote);
    Pause(300);  // the first picture drawn at the settled size
    Save(GrabXScreen(Desk()), "remote_" + size + "_on_1600x900.png");
    const Rect& frame = placed.frame;
    EXPECT_LT(frame.y, placed.client.y) << "the window manager's frame, title bar included";
    EXPECT_TRUE(work.Contains(frame)) << "frame " << Text(frame) << " on the work area " << Text(work);
    EXPECT_EQ(Maximized(remote), c.maximized);
    if (c.maximized) {
      EXPECT_EQ(Text(frame), Text(work)) << "maximised over the work area";
    } else {
      EXPECT_EQ(placed.client.width, c.width);
      EXPECT_EQ(placed.client.height, c.height);
      EXPECT_EQ(frame.x, work.x + (work.width - frame.width) / 2) << "centred";
      EXPECT_EQ(frame.y, work.y + (work.height - frame.height) / 2) << "centred";
    }

    LeaveSession(viewer, remote);
    ASSERT_TRUE(WaitUntil([&] { return VisibleWindow(Desk(), "^Quennix$") != 0; }));
    const Placed mainAfter = Settled(main);
    Save(GrabXScreen(Desk()), "main_after_" + size + "_session.png");
    EXPECT_EQ(Text(mainAfter.frame), Text(mainBefore.frame)) << "the main window where the user left it";
    EXPECT_EQ(viewer.Terminate(), 0);
    EXPECT_EQ(host.process->Terminate(), 0);
  }
}

TEST_F(SessionWindow, ShowsTheHostsPointerInThePictureWhenTheLocalPointerDoesNotStandForIt) {
  StartDesktop(true);
  Host host(1280, 720, server_.WebSocketUrl());
  ASSERT_TRUE(host.Ready()) << host.process->Output();
  QuennixProcess viewer({Desk(), server_.WebSocketUrl(), {"--connect", kDemoId, kDemoPin}, {}});
  const unsigned long remote = RemoteWindowOf(viewer);
  ASSERT_NE(remote, 0u);
  const Rect client = Settled(remote).client;
  ASSERT_EQ(client.width, 1280) << "shown 1:1";
  // The host's pointer square as the picture shows it when the host's pointer is at (x, y).
  const auto square = [&](int x, int y) { return Rect{client.x + x, client.y + y, kPointerSide, kPointerSide}; };
  const auto drawnAt = [&](int x, int y) {
    return CountColour(GrabXScreen(Desk()), square(x, y), kPointerColour) >= kPointerSide * kPointerSide * 3 / 4;
  };
  const auto moveHostPointer = [&](int x, int y) {
    RunXTool(host.x.name(), {"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
  };

  {
    SCOPED_TRACE("the viewer's pointer outside the window, the host's pointer moved on the host");
    RunXTool(Desk(), {"xdotool", "mousemove", "3", "3"});
    moveHostPointer(1100, 640);
    EXPECT_TRUE(WaitUntil([&] { return drawnAt(1100, 640); }, std::chrono::seconds(10)));
    Save(GrabXScreen(Desk()), "host_pointer_viewer_outside.png");
  }
  {
    SCOPED_TRACE("the viewer's pointer moving over the window: it is the host's pointer, drawn once");
    // Away from the host's main window (centred on its screen), where the host's pointer has its
    // own shape.
    for (int step = 0; step < 4; ++step) {
      RunXTool(Desk(), {"xdotool", "mousemove", std::to_string(client.x + 150 + step), std::to_string(client.y + 650)});
      Pause(30);
    }
    ASSERT_TRUE(WaitUntil([&] {
      const Point at = PointerOn(host.x.name());
      return at.x == 153 && at.y == 650;
    })) << "the host's pointer follows";
    Pause(150);
    const ScreenGrab grab = GrabXScreen(Desk());
    EXPECT_EQ(CountColour(grab, client, kPointerColour), 0) << "no second pointer in the picture";
    EXPECT_EQ(ReadPointerLook(Desk()).width, kPointerSide) << "the local pointer has the host's shape";
  }
  {
    SCOPED_TRACE("the viewer's pointer resting over the window, the host's pointer moved by a program there");
    Pause(400);
    moveHostPointer(1150, 60);
    EXPECT_TRUE(WaitUntil([&] { return drawnAt(1150, 60); }, std::chrono::seconds(10)));
    Save(GrabXScreen(Desk()), "host_pointer_remote_driven.png");
    EXPECT_TRUE(PointerOn(Desk()).x == client.x + 153) << "the viewer's own pointer stayed where it was";
  }
  EXPECT_EQ(viewer.Terminate(), 0);
  EXPECT_EQ(host.process->Terminate(), 0);
}

TEST_F(SessionWindow, ViewerReportCountsTheKeysLetGoWhenTheWindowLostTheFocus) {
  StartDesktop(true);
  Host host(1280, 720, server_.WebSocketUrl());
  ASSERT_TRUE(host.Ready()) << host.process->Output();
  QuennixProcess viewer(
      {Desk(), server_.WebSocketUrl(), {"--connect", kDemoId, kDemoPin, "--disconnect-after", "6"}, {}});
  const unsigned long remote = RemoteWindowOf(viewer);
  ASSERT_NE(remote, 0u);
  RunXTool(Desk(), {"xdotool", "windowactivate", "--sync", std::to_string(remote)});

  // Shift held in the window reaches the host; the focus goes elsewhere while it is held.
  constexpr int kShiftL = 50;
  RunXTool(Desk(), {"xdotool", "keydown", "shift"});
  ASSERT_TRUE(WaitUntil([&] { return KeyIsDown(host.x.name(), kShiftL); })) << "held on the host";
  DropFocus(Desk());
  ASSERT_TRUE(WaitUntil([&] { return !KeyIsDown(host.x.name(), kShiftL); })) << "let go on the host";
  RunXTool(Desk(), {"xdotool", "keyup", "shift"});

  ASSERT_TRUE(viewer.WaitForOutput("--disconnect-after: disconnecting.")) << viewer.Output();
  nlohmann::ordered_json report;
  ASSERT_TRUE(WaitUntil([&] {
    const ReceivedReports received = ReadReceivedReports(server_);
    for (const auto* list : {&received.accepted, &received.refused}) {
      for (const auto& r : *list) {
        const auto& body = r.contains("report") ? r["report"] : r;
        if (body.value("side", "") == "viewer") report = body;
      }
    }
    return !report.is_null();
  })) << "the viewer's report at the server";
  EXPECT_EQ(report["end"]["heldKeysReleased"], 1) << report.dump();
  EXPECT_EQ(viewer.Terminate(), 0);
  EXPECT_EQ(host.process->Terminate(), 0);
}

}  // namespace
}  // namespace quennix::test
