// The estimator against a modelled bottleneck, in virtual time. The sender always has data and
// paces as the capture loop does (twice the target outside probes), so once the link is full the
// acknowledged rate shows the capacity while the target settles near half of it.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/congestion/link_simulation.h"

namespace quennix {
namespace {

using test::LinkConfig;
using test::LinkSample;
using test::LinkSimulation;

constexpr uint64_t kSecond = 1000000;

std::vector<LinkSample> Between(const LinkSimulation& sim, uint64_t fromUs, uint64_t toUs) {
  std::vector<LinkSample> out;
  for (const auto& s : sim.Samples()) {
    if (s.timeUs >= fromUs && s.timeUs < toUs) out.push_back(s);
  }
  return out;
}

uint64_t MaxQueueUs(const std::vector<LinkSample>& samples) {
  uint64_t most = 0;
  for (const auto& s : samples) most = std::max(most, s.queueUs);
  return most;
}

uint64_t MinQueueUs(const std::vector<LinkSample>& samples) {
  uint64_t least = UINT64_MAX;
  for (const auto& s : samples) least = std::min(least, s.queueUs);
  return least;
}

TEST(BandwidthSimulation, FillsA20MbpsLinkFromOneMbpsWithoutSustainedQueueGrowth) {
  LinkSimulation sim(LinkConfig{});
  const uint64_t start = sim.Now();
  sim.RunFor(10 * kSecond);

  // Within 10 s what gets through is within 15 % of the capacity.
  const auto late = Between(sim, start + 5 * kSecond, start + 10 * kSecond);
  ASSERT_FALSE(late.empty());
  for (const auto& s : late) EXPECT_GE(s.ackedBps, 17000000u) << "at " << (s.timeUs - start) / 1000 << " ms";
  // The target itself settles near half of it: paced at twice the target, half already fills the link.
  for (const auto& s : late) {
    EXPECT_GE(s.targetBps, 7000000u) << "at " << (s.timeUs - start) / 1000 << " ms";
    EXPECT_LE(s.targetBps, 14000000u) << "at " << (s.timeUs - start) / 1000 << " ms";
  }
  EXPECT_GT(sim.ProbesSent(), 0u);
  // The queue comes and goes: in every two-second window it stays bounded and falls back.
  for (uint64_t from = 2; from < 10; from += 2) {
    const auto window = Between(sim, start + from * kSecond, start + (from + 2) * kSecond);
    EXPECT_LT(MaxQueueUs(window), 150000u) << "window from " << from << " s";
    EXPECT_LT(MinQueueUs(window), 60000u) << "window from " << from << " s";
  }
}

TEST(BandwidthSimulation, BacksOffWithinOneSecondWhenCapacityHalves) {
  LinkSimulation sim(LinkConfig{});
  sim.RunFor(12 * kSecond);
  const uint64_t before = sim.Estimator().Target();
  const uint64_t halvedAt = sim.Now();
  sim.SetCapacity(10e6);
  sim.RunFor(kSecond);

  const auto after = Between(sim, halvedAt, halvedAt + kSecond);
  uint64_t lowest = before;
  for (const auto& s : after) lowest = std::min(lowest, s.targetBps);
  EXPECT_LT(lowest, 7500000u) << "target before the change: " << before;
  // What gets through follows the link down without loss from an overflowing queue.
  EXPECT_LE(sim.Estimator().AcknowledgedBps(), 10000000u);
  EXPECT_LT(MaxQueueUs(after), 400000u);
  EXPECT_LT(sim.Estimator().LossFraction(), 0.02);
}

// Loss that comes without a queue is the link's own: sending less would not lessen it. The
// target then follows the delay-based estimate towards the capacity instead of being cut at every
// evaluation until it sits at the floor (the earlier way, kept switchable, shows that collapse).
TEST(BandwidthSimulation, RandomLossWithoutAQueueDoesNotCutTheTarget) {
  for (double loss : {0.05, 0.12, 0.2}) {
    SCOPED_TRACE(loss);
    LinkConfig link;
    link.randomLoss = loss;
    for (bool hold : {true, false}) {
      BandwidthEstimatorConfig config;
      config.holdOnRandomLoss = hold;
      LinkSimulation sim(link, config);
      const uint64_t start = sim.Now();
      sim.RunFor(10 * kSecond);
      const auto late = Between(sim, start + 6 * kSecond, start + 10 * kSecond);
      ASSERT_FALSE(late.empty());
      uint64_t lowest = UINT64_MAX, highest = 0;
      for (const auto& s : late) {
        lowest = std::min(lowest, s.targetBps);
        highest = std::max(highest, s.targetBps);
      }
      if (hold) {
        EXPECT_GE(lowest, 2000000u) << "the loss cut the target";
        EXPECT_LT(MaxQueueUs(late), 150000u);
      } else if (loss > 0.1) {
        EXPECT_LT(highest, 1000000u) << "the earlier way cuts at every evaluation";
      }
    }
  }
}

}  // namespace
}  // namespace quennix
