// The start of motion on loopback: a still 1920x1080 Xvfb desktop, then a 640x360 area that
// changes every frame at 30 frames per second for 5 s, each frame marked with its number in a
// block of the area. The host runs in its own process with the software video layer. From the
// first frame painted it prints when the viewer's picture first showed motion, how many of the
// frames painted in the first 2.5 s and in all the viewer's picture showed, and the longest time
// between two frames it showed (first 2.5 s, and all). Target: no gap over 150 ms from the first
// frame. --compare runs the same twice in turn, first with QUENNIX_NO_PROBING (no bandwidth probes,
// the start rate rises only with the acknowledged rate), then as the host runs by default.
// --lossless runs the host without the video layer (QUENNIX_NO_VIDEO_LAYER), as the scripted-work
// benchmark's host runs; --settle-ms waits that long between the first picture and the motion;
// --trace prints every frame number the viewer showed, --log keeps the host's log.
//
//   motion_start_bench [--runs N] [--compare] [--lossless] [--settle-ms N] [--trace] [--log PATH]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "motion_pattern.h"
// X11 last (through the painter): its macros clash with everything else.
#include "motion_session.h"

namespace {

using namespace quennix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAreaX = 333, kAreaY = 211, kAreaW = 640, kAreaH = 360;
constexpr int kMarkX = kAreaX + 19, kMarkY = kAreaY + 13, kMark = 64;  // three grey blocks: the frame number
constexpr int kFrames = 150;                                             // 5 s at 30 per second

// Frame numbers modulo 64 as three grey blocks of four levels each: plain grey, far apart, so that
// the video layer's losses cannot turn one number into another.
uint32_t MarkColour(int frame, int block) {
  const uint32_t g = uint32_t((frame % 64 >> (2 * block)) & 3) * 85;
  return g << 16 | g << 8 | g;
}

int MarkValue(const std::vector<uint8_t>& canvas, uint32_t width) {
  int v = 0;
  for (int block = 0; block < 3; ++block) {
    int sum = 0;
    for (int y = kMarkY + 16; y < kMarkY + kMark - 16; ++y) {
      const uint8_t* p = &canvas[(size_t(y) * width + kMarkX + block * kMark + 16) * 4];
      for (int x = 0; x < kMark - 32; ++x, p += 4) sum += (p[0] + 2 * p[1] + p[2]) / 4;
    }
    const int luma = sum / ((kMark - 32) * (kMark - 32));
    v |= std::min(3, (luma + 42) / 85) << (2 * block);
  }
  return v;
}

struct Figures {
  bool ok = false;
  double firstShownMs = -1, longestGapMs = 0, longestEarlyGapMs = 0;
  int shown = 0, shownEarly = 0, paintedEarly = 0;
};

int g_settleMs = 0;
bool g_lossless = false, g_trace = false;
const char* g_log = nullptr;

Figures Run(const test::HostPeerProcess::Env& env) {
  Figures f;
  test::HostPeerProcess::Env hostEnv = env;
  hostEnv.emplace_back(g_lossless ? "QUENNIX_NO_VIDEO_LAYER" : "QUENNIX_SOFTWARE_VIDEO", "1");
  bench::MotionSession session(hostEnv);
  test::XTestPainter& painter = session.painter;
  test::E2eTestViewer* viewer = session.signaled ? session.signaled->viewer.get() : nullptr;
  if (session.Started() &&
      viewer->WaitForCanvas([](const std::vector<uint8_t>& c, uint32_t w, uint32_t) {
        const uint8_t* p = &c[(size_t{kMarkY} * w + kMarkX) * 4];
        return p[0] == 0x40 && p[1] == 0x30 && p[2] == 0x20;
      }, 10s)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_settleMs));
    std::vector<uint64_t> paintedUs(kFrames, 0);
    std::vector<std::pair<uint64_t, int>> seen;  // (time, value) whenever the shown value changed
    std::atomic<bool> painting{true};
    std::thread watcher([&] {
      int last = -1;
      viewer->WaitForCanvas([&](const std::vector<uint8_t>& c, uint32_t w, uint32_t) {
        const int v = MarkValue(c, w);
        if (v != last) {
          seen.emplace_back(NowMicros(), v);
          last = v;
        }
        return !painting.load();
      }, 15s);
    });
    int stillValue = -1;
    viewer->WaitForCanvas([&](const std::vector<uint8_t>& c, uint32_t w, uint32_t) {
      stillValue = MarkValue(c, w);
      return true;
    }, 1s);
    auto next = Clock::now();
    for (int frame = 0; frame < kFrames; ++frame) {
      painter.PutPattern(kAreaX, kAreaY, kAreaW, kAreaH, [frame](int x, int y) {
        const int ax = kAreaX + x, ay = kAreaY + y;  // the painter gives places within the area
        if (ax >= kMarkX && ax < kMarkX + 3 * kMark && ay >= kMarkY && ay < kMarkY + kMark) {
          return MarkColour(frame, (ax - kMarkX) / kMark);
        }
        return bench::MotionPixel(x, y, frame);
      });
      paintedUs[frame] = NowMicros();
      next += 33333us;
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(300ms);
    painting = false;
    watcher.join();

    const uint64_t start = paintedUs[0], early = start + 2500000;
    if (g_trace) {
      for (const auto& [t, v] : seen) std::printf("  %+8.1f ms: %d\n", (double(t) - double(start)) / 1000.0, v);
    }
    f.paintedEarly = int(std::count_if(paintedUs.begin(), paintedUs.end(), [&](uint64_t t) { return t < early; }));
    uint64_t previous = start;
    for (const auto& [t, v] : seen) {
      if (t < start || v == stillValue) continue;
      if (f.firstShownMs < 0) f.firstShownMs = double(t - start) / 1000.0;
      const double gap = double(t - previous) / 1000.0;
      f.longestGapMs = std::max(f.longestGapMs, gap);
      if (t < early) f.longestEarlyGapMs = std::max(f.longestEarlyGapMs, gap), ++f.shownEarly;
      ++f.shown;
      previous = t;
    }
    f.ok = f.shown > 0;
  }
  if (g_log != nullptr && session.host) {
    if (FILE* out = std::fopen(g_log, "w")) {
      std::fputs(session.host->Log().c_str(), out);
      std::fclose(out);
    }
  }
  return f;
}

void Print(const char* name, const Figures& f) {
  if (!f.ok) {
    std::printf("%-24s the session did not start or showed no motion\n", name);
    return;
  }
  std::printf("%-24s %10.0f %9d/%-5d %9d/%-5d %12.0f %12.0f\n", name, f.firstShownMs, f.shownEarly, f.paintedEarly,
              f.shown, kFrames, f.longestEarlyGapMs, f.longestGapMs);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  bool compare = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (a == "--compare") compare = true;
    if (a == "--settle-ms" && i + 1 < argc) g_settleMs = std::max(0, std::atoi(argv[++i]));
    if (a == "--lossless") g_lossless = true;
    if (a == "--trace") g_trace = true;
    if (a == "--log" && i + 1 < argc) g_log = argv[++i];
  }
  std::printf("%-24s %10s %15s %15s %12s %12s\n", "start of motion", "first ms", "shown <2.5 s", "shown all",
              "gap <2.5 s", "gap all");
  double worst = 0, worstOld = 0;
  for (int r = 0; r < runs; ++r) {
    if (compare) {
      const Figures old = Run({{"QUENNIX_NO_PROBING", "1"}});
      Print("no probing", old);
      worstOld = std::max(worstOld, old.longestGapMs);
    }
    const Figures now = Run({});
    Print("default", now);
    worst = std::max(worst, now.ok ? now.longestGapMs : 1e9);
  }
  std::printf("longest gap from the first frame %.0f ms (target <= 150: %s)%s\n", worst, worst <= 150 ? "met" : "not met",
              compare ? (" ; without probing " + std::to_string(int(worstOld)) + " ms").c_str() : "");
  return 0;
}
