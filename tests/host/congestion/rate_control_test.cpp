#include "host/congestion/rate_control.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quennix {
namespace {

constexpr uint64_t kT0 = 10000000;
constexpr double kMin = 50000, kMax = 100000000;

TEST(RateControl, NearAKnownCapacityTheSmallerOfTheAdditiveAndThe8PercentStepApplies) {
  struct Case {
    const char* name;
    double start;    // estimate before the over-use
    uint64_t acked;  // acknowledged rate at the decrease and after it
    uint64_t afterUs;
    double expected;
  };
  const Case cases[] = {
      // 17 Mbps after the cut: 64 kbps/s is the smaller step (8 %/s would give 17.667 Mbps).
      {"large estimate, additive", 20e6, 20000000, 500000, 17e6 + 32000},
      // 170 kbps after the cut: 8 %/s is the smaller step (additive would give 227.6 kbps).
      {"small estimate, multiplicative", 200e3, 200000, 900000, 170e3 * std::pow(1.08, 0.9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateControl rc(c.start, kMin, kMax);
    rc.Update(BandwidthUsage::kNormal, 0, kT0);  // first feedback: no elapsed time, no change
    rc.Update(BandwidthUsage::kOverusing, c.acked, kT0 + 1);
    ASSERT_DOUBLE_EQ(rc.Estimate(), 0.85 * c.acked);
    ASSERT_DOUBLE_EQ(rc.LinkCapacity(), static_cast<double>(c.acked));
    EXPECT_EQ(rc.State(), RateControlState::kHold);
    rc.Update(BandwidthUsage::kNormal, c.acked, kT0 + 1 + c.afterUs);
    EXPECT_NEAR(rc.Estimate(), c.expected, 1e-3);
    EXPECT_EQ(rc.State(), RateControlState::kIncrease);
  }
}

TEST(RateControl, WithoutACapacityGrowthIsMultiplicativeAndCappedByTheAcknowledgedRate) {
  struct Case {
    const char* name;
    bool decreasedBefore;
    uint64_t acked;
    double expected;  // one second after the last change
  };
  const Case cases[] = {
      {"fresh: 1.76 per second", false, 10000000, 1.76e6},
      {"fresh, capped at 1.5 x acked + 10000", false, 1000000, 1.51e6},
      // The capacity learnt at the cut is forgotten once acked exceeds it by 25 %.
      {"after a decrease: 1.6 per second", true, 10000000, 0.85e6 * 1.6},
      {"nothing acknowledged: no growth", false, 0, 1e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateControl rc(1e6, kMin, kMax);
    uint64_t t = kT0;
    rc.Update(BandwidthUsage::kNormal, c.acked, t);
    if (c.decreasedBefore) {
      rc.Update(BandwidthUsage::kOverusing, 0, ++t);  // no acked rate: 85 % of the estimate
      ASSERT_DOUBLE_EQ(rc.Estimate(), 0.85e6);
    }
    rc.Update(BandwidthUsage::kNormal, c.acked, t + 1000000);
    EXPECT_NEAR(rc.Estimate(), c.expected, 1.0);
    // Growth per feedback is capped at one second's worth.
    rc.Update(BandwidthUsage::kUnderusing, c.acked, t + 2000000);
    EXPECT_NEAR(rc.Estimate(), c.expected, 1.0);
  }
}

TEST(RateControl, TwoOverusesWithin200MsLowerTheEstimateOnce) {
  RateControl rc(10e6, kMin, kMax);
  rc.Update(BandwidthUsage::kOverusing, 8000000, kT0);
  EXPECT_DOUBLE_EQ(rc.Estimate(), 6.8e6);
  rc.Update(BandwidthUsage::kOverusing, 8000000, kT0 + 199999);
  EXPECT_DOUBLE_EQ(rc.Estimate(), 6.8e6);
  EXPECT_EQ(rc.State(), RateControlState::kHold);
  // 0.85 x acked is not below the estimate any more: 85 % of the estimate.
  rc.Update(BandwidthUsage::kOverusing, 8000000, kT0 + 200000);
  EXPECT_DOUBLE_EQ(rc.Estimate(), 0.85 * 6.8e6);
}

TEST(RateControl, ADecreaseNeverCutsBelowHalfAndTheEstimateStaysWithinBounds) {
  RateControl rc(10e6, kMin, kMax);
  rc.Update(BandwidthUsage::kOverusing, 1000000, kT0);
  EXPECT_DOUBLE_EQ(rc.Estimate(), 5e6);
  RateControl low(60000, kMin, kMax);
  low.Update(BandwidthUsage::kOverusing, 10000, kT0);
  EXPECT_DOUBLE_EQ(low.Estimate(), kMin);
  RateControl high(kMax, kMin, kMax);
  high.Update(BandwidthUsage::kNormal, 0, kT0);
  high.RaiseTo(2 * kMax);
  high.Update(BandwidthUsage::kNormal, kMax, kT0 + 1000);
  EXPECT_DOUBLE_EQ(high.Estimate(), kMax);
}

}  // namespace
}  // namespace quennix
