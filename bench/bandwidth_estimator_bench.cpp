// The estimator's cost per 1000 packet results, fed in feedbacks of the viewer's usual size
// (30 results) and in one large feedback, over a steady 20 Mbps stream with some jitter and loss.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/feedback/packet_result.h"
#include "host/congestion/bandwidth_estimator.h"

namespace {

using quennix::BandwidthEstimator;
using quennix::PacketResult;

class ResultStream {
 public:
  // The next count results: 1150-byte messages 460 us apart (20 Mbps), 2 % lost, up to 2 ms jitter.
  std::vector<PacketResult> Next(int count) {
    std::vector<PacketResult> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
      const uint64_t send = sendUs_;
      sendUs_ += 460;
      const bool received = uniform_(random_) >= 0.02;
      const uint64_t arrival = received ? send + 500000000 + 20000 + static_cast<uint64_t>(uniform_(random_) * 2000) : 0;
      out.push_back({seq_++, 1150, send, arrival, received});
    }
    return out;
  }
  uint64_t Now() const { return sendUs_ + 40000; }

 private:
  uint32_t seq_ = 1;
  uint64_t sendUs_ = 1000000;
  std::mt19937 random_{7};
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};

void FeedbackOf(benchmark::State& state) {
  const int perFeedback = static_cast<int>(state.range(0));
  const int feedbacks = (1000 + perFeedback - 1) / perFeedback;
  BandwidthEstimator estimator;
  ResultStream stream;
  // Fill every window first so the measured calls see a steady state.
  for (int i = 0; i < 200; ++i) estimator.OnTransportFeedback(stream.Next(30), stream.Now());
  std::vector<std::vector<PacketResult>> batches;
  for (auto _ : state) {
    state.PauseTiming();
    batches.clear();
    for (int i = 0; i < feedbacks; ++i) batches.push_back(stream.Next(perFeedback));
    const uint64_t now = stream.Now();
    state.ResumeTiming();
    for (const auto& batch : batches) estimator.OnTransportFeedback(batch, now);
    benchmark::DoNotOptimize(estimator.Target());
  }
  state.SetItemsProcessed(state.iterations() * feedbacks * perFeedback);
  state.SetLabel("per iteration: " + std::to_string(feedbacks * perFeedback) + " results");
}
BENCHMARK(FeedbackOf)->Arg(30)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
