#include "host/congestion/bandwidth_estimator.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/scoped_env.h"

namespace quennix {
namespace {

constexpr uint64_t kT0 = 10000000;
constexpr uint64_t kOffset = 777000000;  // the viewer's clock runs elsewhere

// count messages of size bytes sent 1 ms apart from seq on; extraDelayUs(i) is added to each path.
template <typename Extra>
std::vector<PacketResult> Stream(uint32_t seq, int count, uint64_t sendStart, uint32_t size, Extra extraDelayUs,
                                 bool received = true) {
  std::vector<PacketResult> out;
  for (int i = 0; i < count; ++i) {
    const uint64_t send = sendStart + static_cast<uint64_t>(i) * 1000;
    const uint64_t arrival = received ? send + kOffset + 20000 + extraDelayUs(i) : 0;
    out.push_back({seq + i, size, send, arrival, received});
  }
  return out;
}

auto NoExtra = [](int) { return uint64_t{0}; };

TEST(BandwidthEstimator, StartsFromTheConfigurationAndIgnoresAnEmptyFeedback) {
  BandwidthEstimator e;
  EXPECT_EQ(e.Target(), 1000000u);
  EXPECT_EQ(e.DelayBasedEstimate(), 1000000u);
  EXPECT_EQ(e.LossBasedBound(), 100000000u);
  EXPECT_EQ(e.AcknowledgedBps(), 0u);
  e.OnTransportFeedback({}, kT0);
  e.OnTransportFeedback({}, kT0 + 1000000);
  EXPECT_EQ(e.Target(), 1000000u);
  EXPECT_EQ(e.DelayBasedEstimate(), 1000000u);
}

TEST(BandwidthEstimator, AFeedbackOfLossesOnlyTouchesTheLossBoundAndTheRateClock) {
  BandwidthEstimatorConfig config;
  config.probing = false;
  BandwidthEstimator e(config);
  // 200 ms of 1000-byte messages at 1 ms spacing: 8 Mbps acknowledged.
  e.OnTransportFeedback(Stream(1, 200, kT0, 1000, NoExtra), kT0 + 230000);
  const uint64_t acked = e.AcknowledgedBps();
  ASSERT_EQ(acked, uint64_t{199} * 1000 * 8000000 / 199000);
  const double queue = e.QueuingDelayMs();

  e.OnTransportFeedback(Stream(201, 25, kT0 + 200000, 1000, NoExtra, false), kT0 + 1230000);
  EXPECT_EQ(e.AcknowledgedBps(), acked);
  EXPECT_DOUBLE_EQ(e.QueuingDelayMs(), queue);
  EXPECT_EQ(e.Signal(), BandwidthUsage::kNormal);
  // The increase step still runs, bounded by 1.5 x the last acknowledged rate + 10000.
  EXPECT_EQ(e.DelayBasedEstimate(), std::min<uint64_t>(1.5 * acked + 10000, 1760000));
  // 25 units counted, all lost: half the previous target.
  EXPECT_DOUBLE_EQ(e.LossFraction(), 1.0);
  EXPECT_EQ(e.Target(), e.LossBasedBound());
  EXPECT_LT(e.Target(), e.DelayBasedEstimate());
}

TEST(BandwidthEstimator, ARisingDelayCutsTheRateOnlyBeyondTheQueueGate) {
  struct Case {
    int gateMs;
    uint64_t rampUs;  // how far the delay climbs, then stays
    bool cut;
  };
  const Case cases[] = {{15, 14000, false}, {15, 60000, true}, {0, 14000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gate " << c.gateMs << " ramp " << c.rampUs);
    BandwidthEstimatorConfig config;
    config.probing = false;
    config.queueGateMs = c.gateMs;
    config.startBps = 8000000;
    BandwidthEstimator e(config);
    // Flat for 100 ms, then 0.12 ms more per message up to the ramp's height.
    auto ramp = [&](int i) { return i < 100 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(i - 100) * 120, c.rampUs); };
    bool cut = false;
    for (int f = 0; f < 40; ++f) {
      auto results = Stream(1 + f * 20, 20, kT0 + f * 20000, 1000, [&](int i) { return ramp(f * 20 + i); });
      const uint64_t before = e.DelayBasedEstimate();
      e.OnTransportFeedback(results, kT0 + f * 20000 + 20000 + 20000 + ramp(f * 20 + 19));
      if (e.DelayBasedEstimate() < before) cut = true;
    }
    EXPECT_EQ(cut, c.cut);
  }
}

TEST(BandwidthEstimator, ConfigurationFollowsTheSessionSwitches) {
  struct Case {
    const char* lossPerPacket;
    const char* gate;
    bool noProbing;
    bool perPacket;
    int32_t gateMs;
    bool probing;
  };
  const Case cases[] = {
      {nullptr, nullptr, false, true, 15, true}, {"0", "40", true, false, 40, false},
      {"00", "9999", false, true, 500, true},    {"", "-3", false, true, 0, true},
      {"1", "25ms", false, true, 25, true},
  };
  for (const auto& c : cases) {
    test::ScopedEnv loss("QUENNIX_LOSS_PER_PACKET", c.lossPerPacket), gate("QUENNIX_QUEUE_GATE_MS", c.gate);
    test::ScopedEnv noProbing("QUENNIX_NO_PROBING", c.noProbing ? "0" : nullptr);  // a presence switch: even "0" counts
    const BandwidthEstimatorConfig config = LoadBandwidthEstimatorConfig();
    EXPECT_EQ(config.lossPerPacket, c.perPacket);
    EXPECT_EQ(config.queueGateMs, c.gateMs);
    EXPECT_EQ(config.probing, c.probing);
  }
}

TEST(BandwidthEstimator, ASuccessfulProbeRaisesTheEstimateAndTheAcknowledgedRate) {
  BandwidthEstimator e;
  e.MaybeRequestProbe(kT0, true);
  const ProbeCluster cluster = e.TakeProbeCluster(kT0);
  ASSERT_EQ(cluster.rate, 2000000u);
  ASSERT_EQ(cluster.bytes, 6250u);
  e.OnProbeSent(1, 7, cluster.rate, kT0 + 25000);
  // Seven 1000-byte messages 4 ms apart: 6000 bytes after the earliest over 24 ms = 2 Mbps.
  std::vector<PacketResult> results;
  for (uint32_t i = 0; i < 7; ++i) {
    const uint64_t send = kT0 + i * 4000;
    results.push_back({1 + i, 1000, send, send + kOffset + 20000, true});
  }
  e.OnTransportFeedback(results, kT0 + 60000);
  EXPECT_EQ(e.DelayBasedEstimate(), 2000000u);
  EXPECT_EQ(e.AcknowledgedBps(), 2000000u);
  EXPECT_EQ(e.Target(), 2000000u);
  EXPECT_EQ(e.Probes().Stage(), ProbeStage::kFollowUp);
  EXPECT_EQ(e.Probes().RequestedRate(), 4000000u);  // 4 x the first base
}

}  // namespace
}  // namespace quennix
