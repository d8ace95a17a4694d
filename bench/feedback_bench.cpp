// Transport feedback cost per 1000 sequenced messages: the viewer's log and builder, and the
// host's reader and send history.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/feedback/arrival_log.h"
#include "core/feedback/send_history.h"
#include "core/feedback/transport_feedback.h"

namespace quennix {
namespace {

constexpr uint32_t kMessages = 1000;

// Record 1000 arrivals (every 50th lost) and build and write their feedback, in batches of 30 as
// the viewer does.
void BM_FeedbackBuild_1000Messages(benchmark::State& state) {
  uint32_t seq = 1;
  uint64_t now = 1'000'000;
  ArrivalLog log;
  TransportFeedback f;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kMessages; ++i, ++seq) {
      now += 90;
      if (seq % 50 == 0) continue;
      log.OnArrival(seq, now);
      if (log.FeedbackDue(now) && log.BuildFeedback(f, now)) {
        benchmark::DoNotOptimize(SerializeTransportFeedback(f));
      }
    }
    now += 25'000;  // let the reorder hold release the last gap
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_FeedbackBuild_1000Messages);

// Register 1000 messages, then read and apply their feedback in batches of 30.
void BM_FeedbackApply_1000Messages(benchmark::State& state) {
  std::vector<Bytes> wire;
  {
    ArrivalLog log;
    log.SetReorderWindow(0);
    TransportFeedback f;
    for (uint32_t seq = 1; seq <= kMessages; ++seq) {
      if (seq % 50 != 0) log.OnArrival(seq, seq * 90);
      if ((seq % 30 == 0 || seq == kMessages) && log.BuildFeedback(f, seq * 90)) {
        wire.push_back(SerializeTransportFeedback(f));
      }
    }
  }
  std::vector<int32_t> lostCells;
  std::vector<PacketResult> results;
  std::vector<uint32_t> lostSeqs;
  uint64_t acknowledged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SendHistory history;
    history.SetResultListener([&](uint32_t, bool acked) { acknowledged += acked; });
    state.ResumeTiming();
    for (uint32_t seq = 1; seq <= kMessages; ++seq) {
      history.OnSingleSent(seq, static_cast<int32_t>(seq % 2000), 1100, seq * 100, 0);
    }
    TransportFeedback f;
    for (const Bytes& payload : wire) {
      if (ParseTransportFeedback(payload.data(), payload.size(), f)) {
        history.ApplyFeedback(f, lostCells, results, lostSeqs);
      }
    }
    lostCells.clear();
    results.clear();
    lostSeqs.clear();
  }
  benchmark::DoNotOptimize(acknowledged);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_FeedbackApply_1000Messages);

}  // namespace
}  // namespace quennix

BENCHMARK_MAIN();
