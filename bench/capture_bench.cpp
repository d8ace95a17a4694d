// Screen capture of a 1920 x 1080 Xvfb screen (started here on a free display): a change of the
// whole screen, a small (64 x 64) change, and the plain-copy engine without MIT-SHM. Time per
// capture is the figure; the drawing that causes each change is not timed.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "host/capture/desktop_duplicator.h"
#include "platform/x11_capture_device.h"
#include "support/xvfb_display.h"

namespace quennix {
namespace {

class Screen {
 public:
  explicit Screen(std::vector<std::string> args = {})
      : xvfb_(1920, 1080, std::move(args)), dup_(X11CaptureDeviceFactory(xvfb_.name())) {
    display_ = XOpenDisplay(xvfb_.name().c_str());
    if (display_ != nullptr) gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
  }
  ~Screen() {
    if (display_ == nullptr) return;
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  DesktopDuplicator& dup() { return dup_; }

  void Fill(int x, int y, int w, int h) {
    XSetForeground(display_, gc_, ++colour_ & 0xFFFFFF);
    XFillRectangle(display_, DefaultRootWindow(display_), gc_, x, y, unsigned(w), unsigned(h));
    XSync(display_, False);
  }

 private:
  test::XvfbDisplay xvfb_;
  DesktopDuplicator dup_;
  Display* display_ = nullptr;
  GC gc_ = nullptr;
  uint32_t colour_ = 0x102030;
};

void RunCaptures(benchmark::State& state, std::vector<std::string> args, int w, int h) {
  Screen screen(std::move(args));
  if (!screen.ok() || !screen.dup().Initialize()) {
    state.SkipWithError("no X server");
    return;
  }
  CapturedFrame frame;
  screen.dup().CaptureFrame(16, frame, true);
  screen.dup().CaptureFrame(0, frame, false);
  size_t rects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    screen.Fill(600, 400, w, h);
    state.ResumeTiming();
    for (int tries = 0; tries < 20; ++tries)
      if (screen.dup().CaptureFrame(16, frame, false) && !frame.dirtyRects.empty()) break;
    rects += frame.dirtyRects.size();
  }
  state.counters["rects_per_capture"] = benchmark::Counter(double(rects) / double(state.iterations()));
  state.counters["captures_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CaptureWholeScreenChange(benchmark::State& state) { RunCaptures(state, {}, 1920, 1080); }
void BM_CaptureSmallChange(benchmark::State& state) { RunCaptures(state, {}, 64, 64); }
// The plain copy reads and compares the whole screen whatever changed.
void BM_PlainCopySmallChange(benchmark::State& state) { RunCaptures(state, {"-extension", "MIT-SHM"}, 64, 64); }

}  // namespace

BENCHMARK(BM_CaptureWholeScreenChange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureSmallChange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopySmallChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace quennix

BENCHMARK_MAIN();
