// One pass of the host's capture loop on a 1920 x 1080 Xvfb screen (started here on a free
// display) with 1, 16 and all 510 cells changed: capture, change tracking, cell encoding,
// packetizing with parity and sending into a channel that takes every message and drops it.
// Drawing the change, and forgetting what was sent so that every pass starts alike, is not timed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/wire/hello.h"
#include "core/stats/session_stats.h"
#include "host/capture_loop.h"
#include "host/capture_pipeline.h"
#include "platform/x11_capture_device.h"
#include "support/xvfb_display.h"

namespace quennix {
namespace {

constexpr int kWidth = 1920, kHeight = 1080, kCell = 64, kCols = 30, kRows = 17;

class NullVideoChannel : public HostVideoChannel {
 public:
  bool IsOpen() override { return true; }
  bool Send(const uint8_t*, size_t size) override {
    bytes += size;
    ++messages;
    return true;
  }
  uint64_t BufferedAmount() override { return 0; }
  void Close() override {}
  uint64_t bytes = 0, messages = 0;
};

// Draws cells with fresh content: a gradient with a per-draw offset and some noise, so the cells
// neither repeat (no cache hits) nor compress to nothing.
class Painter {
 public:
  explicit Painter(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) return;
    gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
    pixels_.resize(size_t(kCell) * kCell);
  }
  ~Painter() {
    if (display_ == nullptr) return;
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  void DrawCell(uint32_t cell) {
    const int cx = int(cell % kCols) * kCell, cy = int(cell / kCols) * kCell;
    const int w = std::min(kCell, kWidth - cx), h = std::min(kCell, kHeight - cy);
    ++seed_;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed_ * 83492791u;
        n ^= n >> 15;
        pixels_[size_t(y) * w + x] = (uint32_t((cx + x + seed_) & 0xFF) << 16 | uint32_t((cy + y) & 0xFF) << 8 |
                                      (n & 0x0F)) & 0xFFFFFF;
      }
    XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels_.data()), unsigned(w), unsigned(h), 32, w * 4);
    XPutImage(display_, DefaultRootWindow(display_), gc_, image, 0, 0, cx, cy, unsigned(w), unsigned(h));
    image->data = nullptr;
    XDestroyImage(image);
  }
  void Sync() { XSync(display_, False); }

 private:
  Display* display_ = nullptr;
  GC gc_ = nullptr;
  std::vector<uint32_t> pixels_;
  uint32_t seed_ = 1;
};

void BM_CaptureLoopPass(benchmark::State& state) {
  const uint32_t changed = uint32_t(state.range(0));
  test::XvfbDisplay xvfb(kWidth, kHeight);
  Painter painter(xvfb.name());
  NullVideoChannel channel;
  SessionStats stats;
  CapturePipeline pipeline(X11CaptureDeviceFactory(xvfb.name()), channel, stats);
  if (!xvfb.ok() || !painter.ok() || !pipeline.duplicator.Initialize()) {
    state.SkipWithError("no X server");
    return;
  }
  pipeline.encoder.Initialize(pipeline.duplicator.width(), pipeline.duplicator.height());
  pipeline.options.estimator.probing = false;
  pipeline.viewer.capabilities = Capability::Reserved | Capability::TileBundles;
  pipeline.viewer.targetBps = 100000000;
  pipeline.viewer.fecLoss = 0.02;  // some parity, as on a real link
  pipeline.running = true;
  CaptureLoop loop(pipeline);

  // Cells spread over the screen; all 510 for the full case.
  std::vector<uint32_t> cells;
  for (uint32_t i = 0; i < changed; ++i) cells.push_back(changed >= 510 ? i : (i * 509 / std::max(changed, 2u)) % 510);
  auto forget = [&] {
    // Every pass starts alike: nothing in flight, nothing left dirty, a full pacing bucket.
    std::lock_guard<std::mutex> lock(pipeline.congestion.mutex);
    pipeline.congestion.history = SendHistory();
    pipeline.congestion.history.SetResultListener(pipeline.congestion.results.Listener());
    pipeline.congestion.results = SendResults();
    std::fill(pipeline.cells.dirty.begin(), pipeline.cells.dirty.end(), false);
  };
  for (int i = 0; i < 60; ++i) loop.RunPass();  // the first full refresh and the ladder's start

  const uint64_t sentBefore = stats.cellsSent.load();
  const uint64_t bytesBefore = channel.bytes;
  for (auto _ : state) {
    state.PauseTiming();
    forget();
    for (uint32_t cell : cells) painter.DrawCell(cell);
    painter.Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(34));  // the next frame slot has come
    state.ResumeTiming();
    loop.RunPass();
  }
  const double passes = double(state.iterations());
  state.counters["cells_sent_per_pass"] = double(stats.cellsSent.load() - sentBefore) / passes;
  state.counters["bytes_per_pass"] = double(channel.bytes - bytesBefore) / passes;
  pipeline.running = false;
}

}  // namespace

BENCHMARK(BM_CaptureLoopPass)->Arg(1)->Arg(16)->Arg(510)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

}  // namespace quennix

BENCHMARK_MAIN();
