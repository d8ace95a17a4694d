#include "host/congestion/probe_controller.h"

#include <gtest/gtest.h>

#include <vector>

namespace quennix {
namespace {

constexpr uint64_t kT0 = 10000000;

ProbeView Calm(uint64_t target, uint64_t acked = 0) {
  ProbeView view;
  view.targetBps = target;
  view.ackedBps = acked;
  return view;
}

TEST(ProbeController, ClusterCarries25MsOfTheRateWithinItsLimits) {
  struct Case {
    uint64_t rate;
    uint32_t bytes;
  };
  const Case cases[] = {{2000000, 6250}, {100000, 4096}, {20000000, 32768}, {10000000, 31250}};
  for (const auto& c : cases) {
    ProbeController probes(BandwidthEstimatorConfig{});
    probes.MaybeRequest(kT0, true, Calm(c.rate / 2));  // asks for twice the target
    ASSERT_EQ(probes.RequestedRate(), c.rate);
    const ProbeCluster cluster = probes.Take(kT0, Calm(c.rate / 2));
    EXPECT_EQ(cluster.rate, c.rate);
    EXPECT_EQ(cluster.bytes, c.bytes) << c.rate;
    EXPECT_TRUE(probes.Taken());
    EXPECT_EQ(probes.RequestedRate(), 0u);
  }
}

TEST(ProbeController, RequestsOnlyWhenThePathLooksClear) {
  struct Case {
    const char* name;
    bool afterQuiet;
    ProbeView view;
    bool requested;
  };
  ProbeView queued = Calm(1000000);
  queued.queuingDelayMs = 15.0;
  ProbeView lossy = Calm(1000000);
  lossy.lossFraction = 0.05;
  ProbeView recentCut = Calm(1000000);
  recentCut.hasDecreased = true;
  recentCut.lastDecreaseUs = kT0 - 1999999;
  ProbeView oldCut = recentCut;
  oldCut.lastDecreaseUs = kT0 - 2000000;
  const Case cases[] = {
      {"after quiet", true, Calm(1000000), true},
      {"busy, target well above acked", false, Calm(1000000, 600000), true},
      {"busy, target near acked", false, Calm(1000000, 660000), false},
      {"busy, nothing acked", false, Calm(1000000, 0), false},
      {"queue at the gate", true, queued, false},
      {"5 % loss", true, lossy, false},
      {"decrease 2 s ago less 1 us", true, recentCut, false},
      {"decrease 2 s ago", true, oldCut, true},
      {"target at the maximum", true, Calm(100000000), false},
  };
  for (const auto& c : cases) {
    ProbeController probes(BandwidthEstimatorConfig{});
    probes.MaybeRequest(kT0, c.afterQuiet, c.view);
    EXPECT_EQ(probes.RequestedRate() != 0, c.requested) << c.name;
  }
  BandwidthEstimatorConfig off;
  off.probing = false;
  ProbeController disabled(off);
  disabled.MaybeRequest(kT0, true, Calm(1000000));
  EXPECT_EQ(disabled.RequestedRate(), 0u);
}

TEST(ProbeController, SpacesProbesAndDropsOneNotSentInTime) {
  ProbeController probes(BandwidthEstimatorConfig{});
  probes.MaybeRequest(kT0, true, Calm(1000000));
  ASSERT_NE(probes.Take(kT0, Calm(1000000)).rate, 0u);
  probes.MaybeRequest(kT0 + 100, true, Calm(1000000));
  EXPECT_EQ(probes.RequestedRate(), 0u);  // one is taken
  probes.Take(kT0 + 1500001, Calm(1000000));  // not sent within 1.5 s: dropped
  EXPECT_FALSE(probes.Taken());
  probes.MaybeRequest(kT0 + 2999999, true, Calm(1000000));
  EXPECT_EQ(probes.RequestedRate(), 0u);  // 3 s after a quiet spell
  probes.MaybeRequest(kT0 + 3000000, true, Calm(1000000));
  EXPECT_EQ(probes.RequestedRate(), 2000000u);
  // A request is withdrawn when the queue has grown by the time it would be taken.
  ProbeView queued = Calm(1000000);
  queued.queuingDelayMs = 20.0;
  EXPECT_EQ(probes.Take(kT0 + 3000001, queued).rate, 0u);
  EXPECT_EQ(probes.RequestedRate(), 0u);
  EXPECT_EQ(probes.Stage(), ProbeStage::kNone);
}

// The probe's messages 100..109, 1000 bytes each, sent 1 ms apart.
std::vector<PacketResult> ProbeResults(uint64_t extraSpreadUs, int lost) {
  std::vector<PacketResult> results;
  for (uint32_t i = 0; i < 10; ++i) {
    const uint64_t send = kT0 + i * 1000;
    const uint64_t arrival = 5000000 + i * 1000 + i * extraSpreadUs / 9;
    results.push_back({100 + i, 1000, send, i < static_cast<uint32_t>(lost) ? 0 : arrival, i >= static_cast<uint32_t>(lost)});
  }
  return results;
}

TEST(ProbeController, JudgesAProbeByHowItsMessagesArrived) {
  struct Case {
    const char* name;
    uint64_t rate;
    uint64_t extraSpreadUs;
    int lost;
    ProbeOutcome::Kind kind;
    uint64_t bps;
    ProbeStage stageAfter;
    uint64_t requestedAfter;
  };
  // 9 x 1000 bytes after the earliest over 9 ms: 8 Mbps.
  const Case cases[] = {
      {"measured at the probe rate: follow-up at 4 x base", 4000000, 0, 0, ProbeOutcome::Kind::kMeasured, 4000000,
       ProbeStage::kFollowUp, 8000000},
      {"measured below the probe rate", 10000000, 0, 0, ProbeOutcome::Kind::kMeasured, 8000000, ProbeStage::kFollowUp,
       8000000},
      {"below 65 % of the probe rate", 13000000, 0, 0, ProbeOutcome::Kind::kNone, 0, ProbeStage::kNone, 0},
      {"arrivals spread 50 ms wider: 85 % of the base", 4000000, 50000, 0, ProbeOutcome::Kind::kFloor, 1700000,
       ProbeStage::kNone, 0},
      {"spread within the 45 ms allowance", 4000000, 44000, 0, ProbeOutcome::Kind::kNone, 0, ProbeStage::kNone, 0},
      {"loss: no floor", 4000000, 0, 1, ProbeOutcome::Kind::kNone, 0, ProbeStage::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeController probes(BandwidthEstimatorConfig{});
    probes.MaybeRequest(kT0, true, Calm(2000000));  // base 2 Mbps
    ASSERT_NE(probes.Take(kT0, Calm(2000000)).rate, 0u);
    probes.OnSent(100, 109, c.rate, kT0 + 10000);
    ASSERT_TRUE(probes.Active());
    const auto results = ProbeResults(c.extraSpreadUs, c.lost);
    const ProbeOutcome outcome = probes.Evaluate(results, kT0 + 60000, Calm(2000000));
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.bps, c.bps);
    EXPECT_FALSE(probes.Active());
    EXPECT_FALSE(probes.Taken());
    EXPECT_EQ(probes.Stage(), c.stageAfter);
    EXPECT_EQ(probes.RequestedRate(), c.requestedAfter);
  }
}

// On a link that loses a share of everything by itself, a probe that loses that share (and no
// more than 5 % beyond it) still measures; the same loss on a clean link fails it.
TEST(ProbeController, ALinksOwnRandomLossDoesNotFailAProbe) {
  struct Case {
    double randomLoss;
    int lost;  // of the probe's 10 messages
    ProbeOutcome::Kind kind;
  };
  const Case cases[] = {{0.0, 2, ProbeOutcome::Kind::kNone},
                        {0.2, 2, ProbeOutcome::Kind::kMeasured},
                        {0.2, 3, ProbeOutcome::Kind::kNone}};
  for (const auto& c : cases) {
    ProbeController probes(BandwidthEstimatorConfig{});
    ProbeView view = Calm(2000000);
    view.randomLoss = c.randomLoss;
    probes.MaybeRequest(kT0, true, view);
    probes.Take(kT0, view);
    probes.OnSent(100, 109, 4000000, kT0);
    EXPECT_EQ(probes.Evaluate(ProbeResults(0, c.lost), kT0 + 60000, view).kind, c.kind)
        << c.randomLoss << ", " << c.lost << " lost";
    EXPECT_FALSE(probes.Active());
  }
}

TEST(ProbeController, WaitsForTheRestOfTheProbeUpToOneSecond) {
  ProbeController probes(BandwidthEstimatorConfig{});
  probes.MaybeRequest(kT0, true, Calm(2000000));
  probes.Take(kT0, Calm(2000000));
  probes.OnSent(100, 109, 4000000, kT0);
  const auto all = ProbeResults(0, 0);
  const std::vector<PacketResult> firstHalf(all.begin(), all.begin() + 5);
  EXPECT_EQ(probes.Evaluate(firstHalf, kT0 + 30000, Calm(2000000)).kind, ProbeOutcome::Kind::kNone);
  EXPECT_TRUE(probes.Active());
  // After a second it is judged on what came: 4 x 1000 bytes over 4 ms.
  EXPECT_EQ(probes.Evaluate(std::vector<PacketResult>(all.begin() + 5, all.begin() + 6), kT0 + 1000001, Calm(2000000))
                .kind,
            ProbeOutcome::Kind::kMeasured);
  EXPECT_FALSE(probes.Active());
}

TEST(ProbeController, AQueueOrOveruseDuringTheProbeFailsIt) {
  for (const bool overuse : {true, false}) {
    ProbeController probes(BandwidthEstimatorConfig{});
    probes.MaybeRequest(kT0, true, Calm(2000000));
    probes.Take(kT0, Calm(2000000));
    probes.OnSent(100, 109, 4000000, kT0);
    ProbeView view = Calm(2000000);
    if (overuse) {
      view.signal = BandwidthUsage::kOverusing;
    } else {
      view.queuingDelayMs = 15.0;
    }
    const auto all = ProbeResults(0, 0);
    const ProbeOutcome outcome = probes.Evaluate(std::vector<PacketResult>(all.begin(), all.begin() + 1), kT0, view);
    EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::kFloor);
    EXPECT_EQ(outcome.bps, 1700000u);
    EXPECT_FALSE(probes.Active());
  }
}

TEST(ProbeController, AReversedRangeOrZeroRateCancels) {
  struct Case {
    uint32_t first, last;
    uint64_t rate;
    bool active;
  };
  const Case cases[] = {{10, 9, 4000000, false}, {10, 10, 0, false}, {10, 10, 4000000, true},
                        {0xFFFFFFFF, 2, 4000000, true}};  // across the wrap
  for (const auto& c : cases) {
    ProbeController probes(BandwidthEstimatorConfig{});
    probes.MaybeRequest(kT0, true, Calm(2000000));
    probes.Take(kT0, Calm(2000000));
    probes.OnSent(c.first, c.last, c.rate, kT0);
    EXPECT_EQ(probes.Active(), c.active) << c.first << ".." << c.last;
    EXPECT_EQ(probes.Taken(), c.active);
  }
}

TEST(ProbeController, InitialDecisionIsMadeOnceAtTheFirstAcknowledgedRate) {
  ProbeController probes(BandwidthEstimatorConfig{});
  probes.Evaluate({}, kT0, Calm(1000000, 0));
  EXPECT_EQ(probes.RequestedRate(), 0u);  // nothing acknowledged yet
  probes.Evaluate({}, kT0, Calm(1000000, 400000));
  EXPECT_EQ(probes.RequestedRate(), 0u);  // acked below half the target: decided, no probe
  probes.Evaluate({}, kT0, Calm(1000000, 900000));
  EXPECT_EQ(probes.RequestedRate(), 0u);  // not repeated

  ProbeController fresh(BandwidthEstimatorConfig{});
  fresh.Evaluate({}, kT0, Calm(1000000, 500000));
  EXPECT_EQ(fresh.RequestedRate(), 2000000u);
  EXPECT_EQ(fresh.Stage(), ProbeStage::kInitial);
}

}  // namespace
}  // namespace quennix
