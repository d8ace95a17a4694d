// Two processes over real WebRTC on 127.0.0.1: a HostSession in a helper process captures an Xvfb
// screen, the test's own viewer (a ViewerCore behind a small channel binding) rebuilds it. After
// each change drawn on the screen the viewer's canvas must equal the screen pixel for pixel, also
// with 5 % and 20 % of the "video" messages dropped by the binding (parity and retransmission
// recover them), with the cell cache on and off, and across the wrap of the 32-bit transport
// sequence numbers (the host's counter started just below it). The times it took are printed and
// recorded as test properties; the waits themselves are only bounded so that a broken stream
// cannot hang.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/control_messages.h"
#include "host/hex_text.h"
#include "host/host_e2e_peer_process.h"
#include "host/host_e2e_viewer.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"
// X11 last: its macros clash with the test framework.
#include "platform/x_test_painter.h"
#include "support/scripted_desktop.h"

namespace quennix {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280, kHeight = 720;

using test::HostPeerProcess;
using test::SignaledViewer;

// What the X server really shows, as BGRA with alpha 255.
std::vector<uint8_t> ReadScreen(Display* display, int width = kWidth, int height = kHeight) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<uint8_t> out(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    std::memcpy(&out[size_t(y) * width * 4], image->data + size_t(y) * image->bytes_per_line, width * 4);
    for (int x = 0; x < width; ++x) out[(size_t(y) * width + x) * 4 + 3] = 0xFF;
  }
  XDestroyImage(image);
  return out;
}

uint32_t Smooth(int x, int y) { return uint32_t((x * 3 + y) & 0xFF) << 16 | uint32_t((y * 2) & 0xFF) << 8 | uint32_t(x & 0xFF); }
uint32_t Busy(int x, int y) {
  uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  return (v ^ (v >> 13)) & 0xFFFFFF;
}

// One change of the screen per step, each a different kind of content.
void DrawStep(test::XTestPainter& p, int step) {
  switch (step) {
    case 0:
      p.Fill(0, 0, kWidth, kHeight, 0x1E2A3A);
      p.Fill(40, 40, 500, 300, 0xF0F0F0);
      p.PutPattern(600, 100, 400, 250, Smooth);
      break;
    case 1:
      p.Fill(100, 400, 700, 40, 0xCC3322);
      p.PutPattern(130, 130, 197, 151, Busy);  // unaligned, incompressible
      break;
    case 2:
      for (int i = 0; i < 12; ++i) p.Fill(900, 380 + i * 24, 300, 12, i % 2 ? 0x000000 : 0xFFFFFF);  // text-like lines
      p.Fill(kWidth - 33, kHeight - 17, 33, 17, 0x00FF00);  // the clipped corner cell
      break;
    default:
      p.PutPattern(200, 500, 256, 160, Smooth);
      p.Fill(64, 64, 64, 64, 0x1E2A3A);
      break;
  }
}

struct Case {
  double loss;
  bool cache;
  uint32_t firstSeq = 1;  // the host's first transport sequence number
};

class HostSessionE2eTest : public testing::TestWithParam<Case> {};

TEST_P(HostSessionE2eTest, ViewerCanvasEqualsTheHostScreenAfterEveryChange) {
  const Case c = GetParam();
  test::XvfbDisplay xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  ASSERT_TRUE(painter.ok());
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  DrawStep(painter, 0);

  test::TempDir dir;
  HostPeerProcess host(xvfb.name(), c.cache, dir.path() + "/host.log",
                       {{"QUENNIX_FIRST_SEQ_FOR_TEST", std::to_string(c.firstSeq)}});
  ASSERT_TRUE(host.ok());
  test::E2eTestViewer::Options options;
  options.videoLoss = c.loss;
  options.seed = 7;
  SignaledViewer signaled(host, options);
  auto& viewer = signaled.viewer;
  const bool connected = viewer->WaitForChannels(15s) && viewer->WaitForHello(10s);
  std::vector<double> seconds;
  bool exact = connected;
  const auto bound = c.loss > 0 ? 30s : 15s;
  for (int step = 0; exact && step < 4; ++step) {
    if (step > 0) DrawStep(painter, step);
    const std::vector<uint8_t> screen = ReadScreen(display);
    const auto start = std::chrono::steady_clock::now();
    exact = viewer->WaitForCanvas(
        [&](const std::vector<uint8_t>& canvas, uint32_t w, uint32_t h) {
          return w == uint32_t(kWidth) && h == uint32_t(kHeight) && canvas == screen;
        },
        bound);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The other way: a pointer move from the viewer reaches the X server through XTest.
  bool pointerMoved = false;
  for (uint32_t seq = 1; exact && seq <= 200 && !pointerMoved; ++seq) {
    PointerMove move{seq, 321, 123};
    Bytes payload;
    move.Serialize(payload);
    viewer->SendOnPointer(FrameMessage(MessageType::PointerMove, payload));  // unreliable: repeat until seen
    std::this_thread::sleep_for(20ms);
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    pointerMoved = rx == 321 && ry == 123;
  }
  const uint64_t dropped = viewer->VideoMessagesDropped(), seen = viewer->VideoMessagesSeen();
  const uint64_t reportedAfterWrap = viewer->FeedbackArrivalsInLowHalf();
  viewer->Close();
  const int hostExit = host.Quit();
  signaled.Join();
  XCloseDisplay(display);

  std::ostringstream figures;
  figures << "loss " << c.loss * 100 << " %, cache " << (c.cache ? "on" : "off") << ": seconds to pixel-exact per change";
  for (double s : seconds) figures << " " << s;
  figures << " (" << dropped << " of " << seen << " video messages dropped)";
  std::cout << figures.str() << std::endl;
  RecordProperty("seconds_to_exact", figures.str());
  ASSERT_TRUE(connected) << host.LogTail();
  EXPECT_TRUE(exact) << host.LogTail();
  EXPECT_EQ(seconds.size(), 4u);
  EXPECT_EQ(hostExit, 0) << host.LogTail();  // the host stopped cleanly
  EXPECT_TRUE(pointerMoved);
  if (c.loss > 0) {
    EXPECT_GT(dropped, 0u);
  }
  if (c.firstSeq > 0x80000000u) {
    // The stream crossed the wrap and the viewer went on reporting what arrived.
    EXPECT_GT(reportedAfterWrap, 50u);
  }
}

// Scrolling and dragging travel as moves the viewer applies to its own canvas; after each step
// the canvas must equal the screen. A move that did not reproduce the screen exactly would stay
// wrong, since the host counts its destination as delivered.
TEST(HostSessionE2eMovesTest, ScrolledAndDraggedContentArrivesExactlyAsMoves) {
  for (double loss : {0.0, 0.05}) {
    SCOPED_TRACE(loss);
    test::XvfbDisplay xvfb(kWidth, kHeight);
    ASSERT_TRUE(xvfb.ok());
    test::ScriptedDesktop desktop(xvfb.name());
    ASSERT_TRUE(desktop.ok());
    desktop.Clear();
    desktop.OpenTerminal(64, 48, 60, 24);  // clear of the window, so that some scrolls are moves alone
    desktop.OpenWindow(760, 300, 320, 200);
    test::TempDir dir;
    HostPeerProcess host(xvfb.name(), true, dir.path() + "/host.log");
    ASSERT_TRUE(host.ok());
    test::E2eTestViewer::Options options;
    options.videoLoss = loss;
    SignaledViewer signaled(host, options);
    auto& viewer = signaled.viewer;
    ASSERT_TRUE(viewer->WaitForChannels(15s) && viewer->WaitForHello(10s)) << host.LogTail();
    auto canvasIsScreen = [&] {
      const std::vector<uint8_t> screen = desktop.ReadScreen();
      return viewer->WaitForCanvas([&](const std::vector<uint8_t>& canvas, uint32_t, uint32_t) { return canvas == screen; },
                                   30s);
    };
    ASSERT_TRUE(canvasIsScreen()) << host.LogTail();
    for (int step = 1; step <= 16; ++step) {
      if (step % 2) {
        desktop.ScrollTerminal(step % 4 == 3);
      } else {
        desktop.MoveWindow(760 - 9 * step, 300 + 5 * step);
      }
      ASSERT_TRUE(canvasIsScreen()) << "step " << step << "\n" << host.LogTail();
    }
    EXPECT_GT(viewer->MovesApplied(), 0u) << host.LogTail();
    viewer->Close();
    EXPECT_EQ(host.Quit(), 0) << host.LogTail();
    signaled.Join();
  }
}

// Once everything sent is acknowledged, the capture thread sleeps until the desktop changes (or
// the viewer asks for something): a quiet desktop costs it about one wake-up a second instead of
// one per 16 ms poll. A change painted then, and a resync the viewer asks for, are still served.
TEST(HostSessionE2eQuietTest, AQuietDesktopWakesTheCaptureThreadRarelyAndStillServesChangesAndRequests) {
  test::XvfbDisplay xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  ASSERT_TRUE(painter.ok());
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  DrawStep(painter, 0);
  test::TempDir dir;
  HostPeerProcess host(xvfb.name(), true, dir.path() + "/host.log");
  ASSERT_TRUE(host.ok());
  SignaledViewer signaled(host, {});
  auto& viewer = signaled.viewer;
  ASSERT_TRUE(viewer->WaitForChannels(15s) && viewer->WaitForHello(10s)) << host.LogTail();
  auto canvasIsScreen = [&] {
    const std::vector<uint8_t> screen = ReadScreen(display);
    return viewer->WaitForCanvas([&](const std::vector<uint8_t>& c, uint32_t, uint32_t) { return c == screen; }, 30s);
  };
  ASSERT_TRUE(canvasIsScreen()) << host.LogTail();
  std::this_thread::sleep_for(1500ms);  // the last acknowledgements come back
  const uint64_t before = host.ThreadWakeups("host-capture");
  std::this_thread::sleep_for(3s);
  const uint64_t quiet = host.ThreadWakeups("host-capture") - before;
  EXPECT_GT(before, 0u) << "no capture thread of that name";
  EXPECT_LE(quiet, 30u) << "a poll every 16 ms would be about 190";

  DrawStep(painter, 1);
  EXPECT_TRUE(canvasIsScreen()) << host.LogTail();
  std::this_thread::sleep_for(1500ms);
  const uint64_t cellsBefore = viewer->Counts().received[size_t(MessageType::TileBundle)];
  viewer->SendOnInput(FrameMessage(MessageType::ResyncRequest, {}));
  const bool resent = viewer->WaitForCanvas(
      [&](const std::vector<uint8_t>&, uint32_t, uint32_t) {
        return viewer->Counts().received[size_t(MessageType::TileBundle)] > cellsBefore;
      },
      10s);
  EXPECT_TRUE(resent) << host.LogTail();
  EXPECT_TRUE(canvasIsScreen()) << host.LogTail();
  viewer->Close();
  EXPECT_EQ(host.Quit(), 0) << host.LogTail();
  signaled.Join();
  XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(LossAndCache, HostSessionE2eTest,
                         testing::Values(Case{0.0, true}, Case{0.0, false}, Case{0.05, true}, Case{0.05, false},
                                         Case{0.20, true}, Case{0.20, false},
                                         Case{0.05, true, 0xFFFFFFE0u}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return "Loss" + std::to_string(int(info.param.loss * 100)) +
                                  (info.param.cache ? "CacheOn" : "CacheOff") +
                                  (info.param.firstSeq != 1 ? "AcrossTheSeqWrap" : "");
                         });

}  // namespace
}  // namespace quennix

namespace quennix {
namespace {

// A 640 x 360 region of a 1920 x 1080 desktop changing every frame goes through the video layer
// (the software encoder allowed), and once the motion stops the viewer's composed picture (cells,
// and video where cells are still lossy) equals the screen again, also with "video" messages
// dropped (long-term-reference recovery or IDRs repair what parity and retransmission do not).
class HostSessionMotionE2eTest : public testing::TestWithParam<double> {};

TEST_P(HostSessionMotionE2eTest, MotionTravelsAsVideoAndIsRefinedToExactPixels) {
  constexpr int kW = 1920, kH = 1080;
  const double loss = GetParam();
  test::XvfbDisplay xvfb(kW, kH);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  ASSERT_TRUE(painter.ok());
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  painter.Fill(0, 0, kW, kH, 0x203040);
  painter.Fill(100, 700, 900, 200, 0xE0E0E0);

  test::TempDir dir;
  HostPeerProcess host(xvfb.name(), true, dir.path() + "/host.log", {{"QUENNIX_SOFTWARE_VIDEO", "1"}});
  ASSERT_TRUE(host.ok());
  test::E2eTestViewer::Options options;
  options.videoLoss = loss;
  options.seed = 11;
  options.video = true;
  SignaledViewer signaled(host, options);
  auto& viewer = signaled.viewer;
  const auto equalsScreen = [&](const std::vector<uint8_t>& screen) {
    return [&screen](const std::vector<uint8_t>& canvas, uint32_t w, uint32_t h) {
      return w == uint32_t(kW) && h == uint32_t(kH) && canvas == screen;
    };
  };
  bool exact = viewer->WaitForChannels(15s) && viewer->WaitForHello(10s);
  if (exact) {
    const std::vector<uint8_t> first = ReadScreen(display, kW, kH);
    exact = viewer->WaitForCanvas(equalsScreen(first), 30s);
  }
  // About three seconds of motion at 30 frames per second.
  for (int frame = 0; exact && frame < 90; ++frame) {
    // Moving gradients with grain, like camera pictures: too dear for cells at every frame.
    painter.PutPattern(333, 211, 640, 360, [frame](int x, int y) {
      return Smooth(x + frame * 5, y + frame * 2) ^ (Busy(x + frame * 7, y + frame * 3) & 0x1F1F1F);
    });
    std::this_thread::sleep_for(33ms);
  }
  double seconds = -1;
  if (exact) {
    const std::vector<uint8_t> last = ReadScreen(display, kW, kH);
    const auto start = std::chrono::steady_clock::now();
    exact = viewer->WaitForCanvas(equalsScreen(last), 30s);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!exact) std::cout << "differing cells (cell:mask:tiles exact): " << viewer->DescribeDifferences(last) << std::endl;
  }
  const uint64_t dropped = viewer->VideoMessagesDropped(), seen = viewer->VideoMessagesSeen();
  const uint64_t pictures = viewer->VideoPicturesDecoded();
  viewer->Close();
  const int hostExit = host.Quit();
  signaled.Join();
  XCloseDisplay(display);

  const std::string log = host.Log();
  auto count = [&log](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  std::ostringstream figures;
  figures << "motion, loss " << loss * 100 << " %: pixel-exact " << seconds << " s after the motion stopped; "
          << pictures << " video pictures decoded, " << count("LTR recovery from frame") << " LTR recoveries, "
          << count("recovery IDR") << " recovery IDRs, " << dropped << " of " << seen << " video messages dropped";
  std::cout << figures.str() << std::endl;
  RecordProperty("motion", figures.str());
  EXPECT_TRUE(exact) << host.LogTail();
  EXPECT_EQ(hostExit, 0) << host.LogTail();
  EXPECT_GE(count("H.264 Encoder initialized (software"), 1u) << host.LogTail();
  EXPECT_GT(count("Video frame #"), 0u);
  EXPECT_GT(pictures, 10u);
  if (loss > 0) {
    EXPECT_GT(dropped, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, HostSessionMotionE2eTest, testing::Values(0.0, 0.05, 0.20),
                         [](const testing::TestParamInfo<double>& info) {
                           return "Loss" + std::to_string(int(info.param * 100));
                         });

}  // namespace
}  // namespace quennix
