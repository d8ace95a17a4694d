// End to end on one machine: the local signaling server, a HostSession on an Xvfb display and a
// ViewerSession with a canvas, joined by ID and PIN as two people would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/wire/input_event.h"
#include "demo_link.h"
#include "rtc/configuration.h"
#include "support/local_signaling_server.h"
#include "support/xvfb_display.h"
#include "viewer/render/renderer_sinks.h"
#include "viewer/viewer_session.h"
#include "x_painter.h"
// Qt, then Xlib: its None and Bool macros clash with gtest's and Qt's names.
#include "viewer/render/render_test_display.h"
#include <X11/keysym.h>

namespace quennix::test {
namespace {

using namespace std::chrono_literals;

// Compares colours only: the canvas is opaque BGRA, the X server's pixels carry no alpha.
bool SameColours(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i += 4) {
    if (std::memcmp(&a[i], &b[i], 3) != 0) return false;
  }
  return true;
}

// Screen changes of every kind, each to be shown within a second.
struct ScreenChange {
  const char* what;
  int x, y;
  uint32_t w, h, rgb;
};
constexpr int kScreenWidth = 320, kScreenHeight = 256;
constexpr ScreenChange kScreenChanges[] = {
    {"one cell", 64, 64, 64, 64, 0xFF0000},
    {"a few pixels inside a cell", 130, 10, 3, 2, 0x00FF00},
    {"a bar across cell borders", 20, 100, 280, 30, 0x0000FF},
    {"the whole screen", 0, 0, kScreenWidth, kScreenHeight, 0xE0E0E0},
    {"the bottom-right corner", kScreenWidth - 1, kScreenHeight - 1, 1, 1, 0x010203},
};

class ViewerSessionEndToEndTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = kScreenWidth, kHeight = kScreenHeight;

  void SetUp() override {
    rtc::SetDefaultBindAddresses({"127.0.0.1"});
    ASSERT_TRUE(xvfb_.ok());
    ASSERT_TRUE(server_.started());
    painter_ = std::make_unique<demo::XPainter>(xvfb_.name());
    ASSERT_TRUE(painter_->ok());
    painter_->Fill(0, 0, kWidth, kHeight, 0x102030);
    link_ = std::make_unique<demo::DemoLink>(demo::DemoLinkOptions{server_.WebSocketUrl(), xvfb_.name(), {}});
    BeforeStart();
    ASSERT_TRUE(link_->Start()) << link_->error();
  }

  virtual void BeforeStart() {}

  void TearDown() override {
    if (link_) link_->Stop();
    link_.reset();
    painter_.reset();
  }

  // True when the viewer's presented canvas shows exactly the host's screen within the time.
  bool CanvasMatchesScreen(std::chrono::milliseconds within) {
    const std::vector<uint8_t> screen = painter_->Capture();
    return link_->canvas().WaitForPresented(
        [&](const demo::DemoCanvas::Picture& p) {
          return p.width == kWidth && p.height == kHeight && SameColours(p.bgra, screen);
        },
        within);
  }

  XvfbDisplay xvfb_{kWidth, kHeight};
  LocalSignalingServer server_{{"--ice-servers", R"([{"urls":"stun:127.0.0.1:3478"}])"}};
  std::unique_ptr<demo::XPainter> painter_;
  std::unique_ptr<demo::DemoLink> link_;
};

TEST_F(ViewerSessionEndToEndTest, CanvasEqualsTheHostScreenWithinOneSecondOfEachChange) {
  ASSERT_TRUE(CanvasMatchesScreen(2s)) << "the first full picture";
  for (const ScreenChange& c : kScreenChanges) {
    painter_->Fill(c.x, c.y, c.w, c.h, c.rgb);
    EXPECT_TRUE(CanvasMatchesScreen(1s)) << c.what;
  }
}

// The same link with the real renderer in a window of the viewer's own (on a second Xvfb), beside
// the in-memory canvas.
class ViewerRendererEndToEndTest : public ViewerSessionEndToEndTest {
 protected:
  void BeforeStart() override {
    window_.StartRenderer(kWidth, kHeight);
    link_->configureViewer = [this](ViewerSession& session) { AttachRenderer(session, window_.renderer_); };
  }
  void TearDown() override {
    ViewerSessionEndToEndTest::TearDown();
    window_.StopRenderer();
  }

  // True when the picture read back from the viewer's window is the host's screen within the time.
  bool WindowMatchesScreen(std::chrono::milliseconds within) {
    const std::vector<uint8_t> screen = painter_->Capture();
    return window_.WaitForWindow([&](const RenderPicture& p) { return SameColours(p.bgra, screen); }, nullptr,
                                 within);
  }

  RendererWindow window_;
};

TEST_F(ViewerRendererEndToEndTest, WindowShowsTheHostScreenWithinOneSecondOfEachChange) {
  ASSERT_TRUE(WindowMatchesScreen(std::chrono::seconds(2))) << "the first full picture";
  for (const ScreenChange& c : kScreenChanges) {
    painter_->Fill(c.x, c.y, c.w, c.h, c.rgb);
    EXPECT_TRUE(WindowMatchesScreen(std::chrono::seconds(1))) << c.what;
  }
}

class XState {
 public:
  explicit XState(const std::string& name) : d_(XOpenDisplay(name.c_str())) {}
  ~XState() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void Pointer(int& x, int& y, unsigned& mask) {
    Window root, child;
    int wx, wy;
    XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &x, &y, &wx, &wy, &mask);
  }
  bool KeyDown(KeySym sym) {
    char keys[32];
    XQueryKeymap(d_, keys);
    const KeyCode code = XKeysymToKeycode(d_, sym);
    return (keys[code / 8] >> (code % 8)) & 1;
  }

 private:
  Display* d_;
};

bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 2s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(ViewerSessionEndToEndTest, ViewerInputReachesTheHostDisplay) {
  XState x(xvfb_.name());
  ASSERT_TRUE(x.ok());
  const std::shared_ptr<ViewerSession> viewer = link_->viewer();
  ASSERT_TRUE(viewer);
  int px = 0, py = 0;
  unsigned mask = 0;

  ASSERT_TRUE(viewer->SendPointerMove(100, 50));
  EXPECT_TRUE(Eventually([&] {
    x.Pointer(px, py, mask);
    return px == 100 && py == 50;
  })) << "pointer at " << px << "," << py;

  InputEvent move;
  move.kind = InputEventType::Move;
  move.x = 30;
  move.y = 200;
  ASSERT_TRUE(viewer->SendInputEvent(move));
  EXPECT_TRUE(Eventually([&] {
    x.Pointer(px, py, mask);
    return px == 30 && py == 200;
  })) << "pointer at " << px << "," << py;

  InputEvent button = move;
  button.kind = InputEventType::ButtonDown;
  button.button = InputEvent::kLeftButton;
  ASSERT_TRUE(viewer->SendInputEvent(button));
  EXPECT_TRUE(Eventually([&] {
    x.Pointer(px, py, mask);
    return (mask & Button1Mask) != 0;
  }));
  button.kind = InputEventType::ButtonUp;
  ASSERT_TRUE(viewer->SendInputEvent(button));
  EXPECT_TRUE(Eventually([&] {
    x.Pointer(px, py, mask);
    return (mask & Button1Mask) == 0;
  }));

  InputEvent key;
  key.kind = InputEventType::KeyDown;
  key.virtualKey = 'A';
  key.scanCode = 0x1E;
  ASSERT_TRUE(viewer->SendInputEvent(key));
  EXPECT_TRUE(Eventually([&] { return x.KeyDown(XK_a); }));
  key.kind = InputEventType::KeyUp;
  ASSERT_TRUE(viewer->SendInputEvent(key));
  EXPECT_TRUE(Eventually([&] { return !x.KeyDown(XK_a); }));
}

}  // namespace
}  // namespace quennix::test
