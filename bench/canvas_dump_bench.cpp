// What a canvas dump costs the producing thread: building the file bytes of one picture.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/dump/canvas_dump.h"

namespace quennix {
namespace {

void BM_BuildFile1080p(benchmark::State& state) {
  const size_t pitch = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> pixels(pitch * 1080, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(CanvasDump::BuildFile(pixels.data(), pitch, 1920, 1080));
  state.SetBytesProcessed(state.iterations() * 1920 * 1080 * 4);
}
BENCHMARK(BM_BuildFile1080p)->Arg(1920 * 4)->Arg(8192);

}  // namespace
}  // namespace quennix

BENCHMARK_MAIN();
