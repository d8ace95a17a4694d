// PavixEncoder::EncodeCells over all 510 cells of a 1920 x 1080 picture, text-like and photo-like,
// with one worker and with the default number (hardware threads - 1, at most 6), at the level the
// encoder picks without a bandwidth target (zstd 1) and at 3 Mbit/s (adaptive, 8 ms budget).
// Time per batch is the figure; cells_per_s the rate.
#include <benchmark/benchmark.h>

#include <numeric>
#include <thread>

#include "host/cells/pavix_encoder.h"
#include "host/synthetic_screens.h"

namespace quennix {
namespace {

FrameImagePtr Picture(uint32_t (*pixel)(uint32_t, uint32_t)) {
  FrameImagePtr image = FrameImage::Create(1920, 1080);
  for (uint32_t y = 0; y < 1080; ++y)
    for (uint32_t x = 0; x < 1920; ++x) test::StoreBgra(image->row(y) + x * 4, pixel(x, y));
  return image;
}

// args: 0 text / 1 photo; hardware threads given to Initialize (2 gives one encoder, 0 the
// machine's own count); target bits per second (0: not set).
void BM_EncodeCells(benchmark::State& state) {
  const FrameImagePtr image = Picture(state.range(0) == 0 ? test::TextLikePixel : test::PhotoLikePixel);
  PavixEncoder encoder;
  const uint32_t threads = state.range(1) == 0 ? std::thread::hardware_concurrency() : uint32_t(state.range(1));
  encoder.Initialize(1920, 1080, threads);
  if (state.range(2) != 0) encoder.SetTargetBandwidth(uint64_t(state.range(2)));
  std::vector<uint32_t> ids(510);
  std::iota(ids.begin(), ids.end(), 0u);
  std::vector<EncodedCell> out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    encoder.EncodeCells(image.get(), nullptr, ids, out, nullptr);
    for (const EncodedCell& c : out) bytes += c.payload.size();
  }
  state.counters["cells_per_s"] = benchmark::Counter(double(state.iterations()) * 510, benchmark::Counter::kIsRate);
  state.counters["workers"] = encoder.lastWorkerCount();
  state.counters["zstd_level"] = encoder.zstdLevel();
  state.counters["bytes_per_batch"] = double(bytes) / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_EncodeCells)
    ->ArgNames({"photo", "threads", "target"})
    ->ArgsProduct({{0, 1}, {2, 0}, {0, 3000000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace quennix

BENCHMARK_MAIN();
