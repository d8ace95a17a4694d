// How long a still 1280x720 desktop of many-coloured 4 x 4 blocks (far more bytes than the first pass
// may send at the starting rate) takes to reach the viewer whole, from the moment the channels
// open, on loopback with the host in its own process. Twice per run: on a plain desktop, and with
// another program re-showing a cursor of the same look every millisecond under the pointer, as a
// viewer's window on the host's own display does with the shape it was sent. Target: whole within
// 2 s in both.
//
//   static_desktop_bench [--runs N]
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_e2e_peer_process.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"
#include "platform/x_test_painter.h"

namespace {

using namespace quennix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1280, kH = 720;

uint32_t BlockColour(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x / 4) * 73856093u ^ static_cast<uint32_t>(y / 4) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return (h ^ (h >> 15)) & 0xFFFFFFu;
}

// Re-shows the same cursor look on the root window, a new cursor each time, until stopped.
class CursorEcho {
 public:
  explicit CursorEcho(const std::string& display) {
    thread_ = std::thread([this, display] {
      Display* d = XOpenDisplay(display.c_str());
      if (!d) return;
      const Window root = DefaultRootWindow(d);
      char bits[32];
      for (int i = 0; i < 32; ++i) bits[i] = char(0x5A ^ i);
      while (!stop_) {
        Pixmap shape = XCreateBitmapFromData(d, root, bits, 16, 16);
        XColor fg{}, bg{};
        fg.red = fg.green = fg.blue = 0xFFFF;
        fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
        const Cursor cursor = XCreatePixmapCursor(d, shape, shape, &fg, &bg, 1, 1);
        XDefineCursor(d, root, cursor);
        XFreeCursor(d, cursor);
        XFreePixmap(d, shape);
        XSync(d, False);
        std::this_thread::sleep_for(1ms);
      }
      XCloseDisplay(d);
    });
  }
  ~CursorEcho() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Milliseconds from the channels opening to the viewer's canvas equal to the desktop; -1 when it
// is not whole within 10 s.
double Run(bool echo) {
  test::XvfbDisplay xvfb(kW, kH);
  test::XTestPainter painter(xvfb.name());
  if (!xvfb.ok() || !painter.ok()) return -2;
  painter.PutPattern(0, 0, kW, kH, BlockColour);
  painter.WarpPointer(640, 360);
  const std::vector<uint8_t> expected = painter.ExpectedBgra(kW, kH);
  std::unique_ptr<CursorEcho> cursorEcho;
  if (echo) cursorEcho = std::make_unique<CursorEcho>(xvfb.name());
  test::TempDir dir;
  test::HostPeerProcess host(xvfb.name(), true, dir.path() + "/host.log");
  test::E2eTestViewer::Options options;
  test::SignaledViewer signaled(host, options);
  auto& viewer = signaled.viewer;
  double ms = -2;
  if (viewer->WaitForChannels(15s)) {
    const auto open = Clock::now();
    const bool whole = viewer->WaitForCanvas([&](const std::vector<uint8_t>& c, uint32_t w, uint32_t h) {
      if (w != kW || h != kH || c.size() < expected.size()) return false;
      for (size_t i = 0; i < expected.size(); i += 4) {
        if (std::memcmp(&c[i], &expected[i], 3) != 0) return false;
      }
      return true;
    }, 10s);
    ms = whole ? std::chrono::duration<double, std::milli>(Clock::now() - open).count() : -1;
  }
  viewer->Close();
  host.Quit();
  signaled.Join();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  std::printf("%-40s %s\n", "static 1280x720 desktop, whole after", "ms (-1: not whole within 10 s)");
  double worst = 0;
  for (int r = 0; r < runs; ++r) {
    for (const bool echo : {false, true}) {
      const double ms = Run(echo);
      std::printf("%-40s %8.0f\n", echo ? "with the same cursor re-shown" : "plain", ms);
      worst = ms < 0 ? 1e9 : std::max(worst, ms);
    }
  }
  std::printf("slowest %s (target <= 2000 ms: %s)\n", worst >= 1e9 ? "never whole" : (std::to_string(int(worst)) + " ms").c_str(),
              worst <= 2000 ? "met" : "not met");
  return 0;
}
