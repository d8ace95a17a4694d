#include "host/congestion/loss_bound.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quennix {
namespace {

constexpr uint64_t kT0 = 10000000;
constexpr double kMin = 50000, kMax = 100000000;

void Feed(LossBound& bound, int lost, int total, uint32_t size = 1000) {
  for (int i = 0; i < total; ++i) bound.OnResult(size, i >= lost);
}

TEST(LossBound, ReactsToTheLossOfEachEvaluation) {
  struct Case {
    int lostPerHundred;
    double expected;  // from a bound of 1 Mbps, one second after the previous evaluation
  };
  const Case cases[] = {
      {12, 0.94 * 2e6},  // above 10 %: (1 - loss / 2) x the target of 2 Mbps
      {50, 0.75 * 2e6},
      {11, 0.945 * 2e6},
      {10, 1e6},  // 2 % to 10 % inclusive: unchanged
      {5, 1e6},
      {2, 1e6},
      {1, 1.5e6},  // below 2 %: up to 1.5x per second
      {0, 1.5e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lostPerHundred);
    LossBound bound(true, kMin, kMax);
    EXPECT_DOUBLE_EQ(bound.Bound(), kMax);
    Feed(bound, 100, 100);
    bound.Evaluate(kT0, 2000000);  // all lost: half the target
    ASSERT_DOUBLE_EQ(bound.Bound(), 1e6);
    Feed(bound, c.lostPerHundred, 100);
    bound.Evaluate(kT0 + 1000000, 2000000);
    EXPECT_NEAR(bound.Bound(), c.expected, 1e-6);
    EXPECT_DOUBLE_EQ(bound.LossFraction(), c.lostPerHundred / 100.0);
  }
}

// Holding on random loss: loss with no sign of a queue, up to 35 %, neither cuts the bound nor
// stops its growth; a queue seen in the period, or heavier loss, cuts as before.
TEST(LossBound, RandomLossWithoutAQueueHoldsTheBound) {
  struct Case {
    int lostPerHundred;
    bool queue;
    double expected;  // from 1 Mbps, one second later, target 2 Mbps
    double randomShare;
  };
  const Case cases[] = {
      {20, false, 1.5e6, 0.2},       {35, false, 1.5e6, 0.35},       {20, true, 0.9 * 2e6, 0.0},
      {36, false, 0.82 * 2e6, 0.0},  {5, false, 1.5e6, 0.05},        {5, true, 1e6, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lostPerHundred << " % lost, queue " << c.queue);
    LossBound bound(true, kMin, kMax, true);
    Feed(bound, 100, 100);
    bound.Evaluate(kT0, 2000000);  // all lost (over 35 %): half the target
    ASSERT_DOUBLE_EQ(bound.Bound(), 1e6);
    Feed(bound, c.lostPerHundred, 100);
    if (c.queue) bound.OnCongestionSign();
    bound.Evaluate(kT0 + 1000000, 2000000);
    EXPECT_NEAR(bound.Bound(), c.expected, 1e-6);
    EXPECT_DOUBLE_EQ(bound.RandomLoss(), c.randomShare);
    EXPECT_DOUBLE_EQ(bound.RandomLoss() + bound.CongestionLoss(), c.lostPerHundred / 100.0);
  }
}

TEST(LossBound, GrowthIsPerSecondAndStopsAtTheMaximum) {
  LossBound bound(true, kMin, kMax);
  Feed(bound, 100, 100);
  bound.Evaluate(kT0, 2000000);
  Feed(bound, 0, 20);
  bound.Evaluate(kT0 + 250000, 2000000);
  EXPECT_NEAR(bound.Bound(), 1e6 * std::pow(1.5, 0.25), 1e-6);
  Feed(bound, 0, 20);
  bound.Evaluate(kT0 + 250000 + 5000000, 2000000);  // a long gap counts as one second
  EXPECT_NEAR(bound.Bound(), 1e6 * std::pow(1.5, 1.25), 1e-6);
  for (int i = 0; i < 20; ++i) {
    Feed(bound, 0, 20);
    bound.Evaluate(kT0 + 6000000 + i * 1000000, 2000000);
  }
  EXPECT_DOUBLE_EQ(bound.Bound(), kMax);
}

TEST(LossBound, EvaluatesOnlyAfter20UnitsAndNeverCutsBelowTheMinimum) {
  LossBound bound(true, kMin, kMax);
  Feed(bound, 19, 19);
  bound.Evaluate(kT0, 2000000);
  EXPECT_DOUBLE_EQ(bound.Bound(), kMax);
  EXPECT_DOUBLE_EQ(bound.LossFraction(), 0.0);
  Feed(bound, 1, 1);
  bound.Evaluate(kT0, 60000);
  EXPECT_DOUBLE_EQ(bound.Bound(), kMin);  // half of 60 kbps is below the floor
}

TEST(LossBound, LargeMessagesCountInPacketSizedUnits) {
  struct Case {
    bool perPacket;
    double fraction;
  };
  // 20 messages of 3000 bytes, one lost: 60 units with one lost, or 20 with one.
  const Case cases[] = {{true, 1.0 / 60.0}, {false, 1.0 / 20.0}};
  for (const auto& c : cases) {
    LossBound bound(c.perPacket, kMin, kMax);
    Feed(bound, 1, 20, 3000);
    bound.Evaluate(kT0, 2000000);
    EXPECT_DOUBLE_EQ(bound.LossFraction(), c.fraction) << c.perPacket;
  }
  LossBound tiny(true, kMin, kMax);
  Feed(tiny, 1, 20, 0);  // an empty message still counts as one unit
  tiny.Evaluate(kT0, 2000000);
  EXPECT_DOUBLE_EQ(tiny.LossFraction(), 1.0 / 20.0);
}

TEST(LossBound, SmoothedLossFollowsLossWeightedByUnits) {
  LossBound bound(true, kMin, kMax);
  bound.OnResult(1150, false);  // window 1 unit, alpha 1/50
  EXPECT_DOUBLE_EQ(bound.SmoothedLoss(), 1.0 / 50.0);
  bound.OnResult(3450, false);  // 3 units, one lost: sample 1/3, alpha 3/50
  EXPECT_DOUBLE_EQ(bound.SmoothedLoss(), 0.02 + (1.0 / 3.0 - 0.02) * 3.0 / 50.0);
  LossBound steady(true, kMin, kMax);
  for (int i = 0; i < 5000; ++i) steady.OnResult(1150, i % 10 != 0);
  EXPECT_NEAR(steady.SmoothedLoss(), 0.1, 0.06);
}

}  // namespace
}  // namespace quennix
