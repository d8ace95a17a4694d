// Producer costs of the statistics (one atomic operation per update, a short mutex per present)
// and the writer's per-second histogram work.
#include <benchmark/benchmark.h>

#include "core/stats/latency_histogram.h"
#include "core/stats/session_stats.h"

namespace quennix {
namespace {

void BM_CounterAdd(benchmark::State& state) {
  static SessionStats stats;
  for (auto _ : state) stats.bytesSent[13].fetch_add(1200, std::memory_order_relaxed);
}
BENCHMARK(BM_CounterAdd)->Threads(1)->Threads(4);

void BM_FramePresented(benchmark::State& state) {
  SessionStats stats;
  uint64_t now = 1000000;
  for (auto _ : state) {
    now += 16667;
    stats.UpdateChangeTiming(now - 20000, 5000, true, 0, 0, now - 1000);
    stats.OnFramePresented(now);
  }
}
BENCHMARK(BM_FramePresented);

// Two 10001-bucket exchanges and the five percentiles of one second.
void BM_SecondOfHistograms(benchmark::State& state) {
  static LatencyHistogram g2g, barcode;
  LatencyHistogram::Counts a{}, b{};
  int sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < 60; ++i) g2g.Add(12 + i % 20);
    g2g.TakeInto(a);
    barcode.TakeInto(b);
    for (double q : {0.5, 0.95, 0.99}) sink += HistogramPercentile(a.data(), a.size(), q);
    for (double q : {0.5, 0.95}) sink += HistogramPercentile(b.data(), b.size(), q);
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_SecondOfHistograms);

}  // namespace
}  // namespace quennix

BENCHMARK_MAIN();
