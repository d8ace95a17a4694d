// The renderer at 1920 x 1080 on Xvfb with Mesa's software rasteriser: the time from a change
// handed to the renderer to the end of its present (the present callback), for one changed cell,
// a full canvas change (every cell of a frame), the canvas shrunk into a smaller window, and the
// composition of lossless cells over video at 1:1 and shrunk. Manual time per iteration is the
// figure; present_ms is the renderer's own present time (after its frame-latency wait).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "support/xvfb_display.h"
#include "viewer/render/d3d11_renderer.h"

namespace quennix {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kCell = 64;

class Presents {
 public:
  void Count(uint64_t micros) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    presentMicros_ += micros;
    changed_.notify_all();
  }
  uint64_t Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  bool WaitPast(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;

 public:
  uint64_t presentMicros_ = 0;
};

struct Stage {
  std::unique_ptr<QWindow> window;
  D3D11Renderer renderer;
  Presents presents;
  uint32_t windowWidth = 0, windowHeight = 0;
};

Stage* g_stage = nullptr;

std::vector<uint8_t> Cell(uint32_t w, uint32_t h, uint8_t shade) { return std::vector<uint8_t>(size_t{w} * h * 4, shade); }

void ShowWindowOfSize(uint32_t w, uint32_t h) {
  Stage& s = *g_stage;
  if (s.windowWidth == w && s.windowHeight == h) return;
  s.window->resize(static_cast<int>(w), static_cast<int>(h));
  s.renderer.Resize(w, h);
  s.windowWidth = w;
  s.windowHeight = h;
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Times one change: apply runs, then the present request; the clock stops at the present.
template <class Apply>
void TimeChange(benchmark::State& state, Apply apply) {
  Stage& s = *g_stage;
  for (auto _ : state) {
    const uint64_t seen = s.presents.Now();
    const auto start = std::chrono::steady_clock::now();
    apply();
    if (!s.presents.WaitPast(seen)) {
      state.SkipWithError("no present within 5 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["present_ms"] = double(s.presents.presentMicros_) / 1000.0 / double(state.iterations());
  s.presents.presentMicros_ = 0;
}

void PaintWholeCanvas(uint8_t shade) {
  std::vector<uint8_t> cell = Cell(kCell, kCell, shade);
  for (uint32_t y = 0; y < kHeight; y += kCell) {
    for (uint32_t x = 0; x < kWidth; x += kCell) {
      g_stage->renderer.UpdateDesktopRect(cell.data(), x, y, kCell, std::min(kCell, kHeight - y), kWidth, kHeight,
                                          false);
    }
  }
  g_stage->renderer.UpdateDesktopRect(nullptr, 0, 0, 0, 0, kWidth, kHeight, true);
}

// One cell of a painted canvas changes, in a window of the given size.
void TimeOneCell(benchmark::State& state, uint32_t windowWidth, uint32_t windowHeight) {
  ShowWindowOfSize(windowWidth, windowHeight);
  PaintWholeCanvas(40);
  uint8_t shade = 0;
  TimeChange(state, [&] {
    std::vector<uint8_t> cell = Cell(kCell, kCell, ++shade);
    g_stage->renderer.UpdateDesktopRect(cell.data(), 640, 320, kCell, kCell, kWidth, kHeight, false);
    g_stage->renderer.UpdateDesktopRect(nullptr, 0, 0, 0, 0, kWidth, kHeight, true);
  });
}

void BM_OneCellAppliedToPresented(benchmark::State& state) { TimeOneCell(state, kWidth, kHeight); }
BENCHMARK(BM_OneCellAppliedToPresented)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_FullCanvasChangeAppliedToPresented(benchmark::State& state) {
  ShowWindowOfSize(kWidth, kHeight);
  uint8_t shade = 0;
  TimeChange(state, [&] { PaintWholeCanvas(++shade); });
}
BENCHMARK(BM_FullCanvasChangeAppliedToPresented)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The canvas shrunk: the area filter over the whole window every frame.
void BM_OneCellShrunkInto1280x720(benchmark::State& state) { TimeOneCell(state, 1280, 720); }
BENCHMARK(BM_OneCellShrunkInto1280x720)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Half the cells show video: a new 1080p NV12 picture composed with the canvas, at 1:1 (one sample
// per pixel) and shrunk into 1280 x 720 (the area filter and the neighbour probe).
void TimeComposition(benchmark::State& state, uint32_t windowWidth, uint32_t windowHeight) {
  ShowWindowOfSize(windowWidth, windowHeight);
  const uint32_t cols = (kWidth + kCell - 1) / kCell, rows = (kHeight + kCell - 1) / kCell;
  std::vector<uint8_t> mask(size_t{cols} * rows);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i % cols) < cols / 2 ? 1 : 0;
  g_stage->renderer.UpdateLosslessMask(mask.data(), cols, rows, kWidth, kHeight);
  std::vector<uint8_t> nv12(size_t{kWidth} * kHeight * 3 / 2, 128);
  uint8_t luma = 16;
  TimeChange(state, [&] {
    std::fill(nv12.begin(), nv12.begin() + kWidth * kHeight, ++luma);
    g_stage->renderer.UploadVideoFrame(nv12.data(), kWidth, kHeight);
  });
}

void BM_CompositionWithVideo1080p(benchmark::State& state) { TimeComposition(state, kWidth, kHeight); }
BENCHMARK(BM_CompositionWithVideo1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CompositionWithVideoShrunkInto1280x720(benchmark::State& state) { TimeComposition(state, 1280, 720); }
BENCHMARK(BM_CompositionWithVideoShrunkInto1280x720)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace quennix

int main(int argc, char** argv) {
  quennix::test::XvfbDisplay xvfb(1920, 1080);
  if (!xvfb.ok()) return 1;
  ::setenv("DISPLAY", xvfb.name().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  int qtArgc = 1;
  char name[] = "render_bench";
  char* qtArgv[] = {name, nullptr};
  {
    QGuiApplication app(qtArgc, qtArgv);
    quennix::Stage stage;
    quennix::g_stage = &stage;
    stage.window = std::make_unique<QWindow>();
    stage.window->setFlags(Qt::FramelessWindowHint);
    stage.window->setGeometry(0, 0, quennix::kWidth, quennix::kHeight);
    stage.renderer.SetPresentCallback([](uint64_t us) { quennix::g_stage->presents.Count(us); });
    if (!stage.renderer.Initialize(stage.window.get(), quennix::kWidth, quennix::kHeight)) return 1;
    stage.window->show();
    stage.windowWidth = quennix::kWidth;
    stage.windowHeight = quennix::kHeight;
    for (int i = 0; i < 50 && !stage.window->isExposed(); ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stage.renderer.Shutdown();
    quennix::g_stage = nullptr;
  }
  return 0;
}
