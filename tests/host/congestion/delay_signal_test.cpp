// The pieces of the delay signal: queuing delay, arrival groups and the trend detector.
#include <gtest/gtest.h>

#include "host/congestion/arrival_groups.h"
#include "host/congestion/delay_trend.h"
#include "host/congestion/queuing_delay.h"

namespace quennix {
namespace {

TEST(QueuingDelay, MeasuresTheRiseOverTheLongTermMinimumWhateverTheClockOffset) {
  for (const uint64_t offset : {uint64_t{0}, uint64_t{123456789012}, ~uint64_t{0} - 5000000}) {
    SCOPED_TRACE(offset);
    QueuingDelay q;
    const uint64_t send0 = 50000000;
    // 100 messages 1 ms apart with a 20 ms path, then 30 ms more on every message.
    for (uint64_t i = 0; i < 100; ++i) EXPECT_DOUBLE_EQ(q.Update(send0 + i * 1000, send0 + i * 1000 + 20000 + offset), 0.0);
    for (uint64_t i = 100; i < 400; ++i) q.Update(send0 + i * 1000, send0 + i * 1000 + 50000 + offset);
    EXPECT_DOUBLE_EQ(q.Ms(), 30.0);
  }
}

TEST(QueuingDelay, TheRecentMinimumNeedsEightMessagesOr200Ms) {
  QueuingDelay q;
  q.Update(0, 20000);
  for (uint64_t i = 1; i <= 7; ++i) q.Update(i * 1000, i * 1000 + 30000);
  EXPECT_DOUBLE_EQ(q.Ms(), 0.0);  // the 20 ms message is still among the recent ones
  // A sparse stream keeps the 200 ms window even with more than 8 messages.
  for (uint64_t i = 8; i <= 12; ++i) q.Update(i * 10000, i * 10000 + 30000);
  EXPECT_DOUBLE_EQ(q.Ms(), 0.0);
  q.Update(300000, 330000);
  EXPECT_DOUBLE_EQ(q.Ms(), 10.0);
}

TEST(QueuingDelay, ForgetsMinimaOlderThan30Seconds) {
  QueuingDelay q;
  q.Update(0, 10000);  // 10 ms once, in the bucket that starts at 10000
  for (uint64_t s = 1; s <= 30; ++s) q.Update(s * 1000000 - 40000, s * 1000000);
  EXPECT_DOUBLE_EQ(q.Ms(), 30.0);
  q.Update(30010001 - 40000, 30010001);
  EXPECT_DOUBLE_EQ(q.Ms(), 0.0);
}

TEST(ArrivalGroups, GroupsBySendTimeAndComparesConsecutiveGroups) {
  ArrivalGroups groups;
  EXPECT_FALSE(groups.OnReceived(1000000, 5000000));
  EXPECT_FALSE(groups.OnReceived(1005000, 5006000));  // within 5 ms of the first: joins
  EXPECT_FALSE(groups.OnReceived(999000, 5007000));   // sent before the group: ignored
  EXPECT_FALSE(groups.OnReceived(1005001, 5009000));  // closes group 1 (no predecessor)
  EXPECT_FALSE(groups.OnReceived(1006000, 5010000));
  const auto delta = groups.OnReceived(1020000, 5030000);  // closes group 2
  ASSERT_TRUE(delta);
  EXPECT_DOUBLE_EQ(delta->sendDeltaMs, 1.0);     // 1006000 - 1005000
  EXPECT_DOUBLE_EQ(delta->arrivalDeltaMs, 4.0);  // 5010000 - 5006000
  EXPECT_EQ(delta->arrivalUs, 5010000u);
}

TEST(ArrivalGroups, AGroupThatArrivedBeforeItsPredecessorIsNotCompared) {
  ArrivalGroups groups;
  groups.OnReceived(1000000, 5010000);
  groups.OnReceived(1010000, 5005000);  // closes the first
  EXPECT_FALSE(groups.OnReceived(1020000, 5020000));
  const auto delta = groups.OnReceived(1030000, 5030000);
  ASSERT_TRUE(delta);
  EXPECT_DOUBLE_EQ(delta->arrivalDeltaMs, 15.0);
}

// Groups 5 ms apart whose arrival deltas exceed the send deltas by growthMs each.
BandwidthUsage RunTrend(DelayTrend& trend, double growthMs, int groups, uint64_t& t) {
  BandwidthUsage last = BandwidthUsage::kNormal;
  for (int i = 0; i < groups; ++i) {
    t += 5000 + static_cast<uint64_t>(growthMs * 1000);
    const BandwidthUsage u = trend.Update(5.0, 5.0 + growthMs, t);
    if (u != BandwidthUsage::kNormal) last = u;
  }
  return last;
}

TEST(DelayTrend, GrowingDelayIsOveruseAndShrinkingDelayUnderuse) {
  struct Case {
    double growthMs;
    BandwidthUsage verdict;
  };
  const Case cases[] = {{0.0, BandwidthUsage::kNormal}, {2.0, BandwidthUsage::kOverusing},
                        {-2.0, BandwidthUsage::kUnderusing}, {0.05, BandwidthUsage::kNormal}};
  for (const auto& c : cases) {
    DelayTrend trend;
    uint64_t t = 1000000;
    RunTrend(trend, 0.0, 20, t);  // a full window of flat points first
    EXPECT_EQ(RunTrend(trend, c.growthMs, 40, t), c.verdict) << c.growthMs;
  }
}

TEST(DelayTrend, TheThresholdAdaptsTowardsTheTrendWithinItsBounds) {
  DelayTrend flat;
  uint64_t t = 1000000;
  RunTrend(flat, 0.0, 200, t);
  EXPECT_DOUBLE_EQ(flat.Threshold(), 6.0);  // a quiet path lowers it to the floor

  DelayTrend rising;
  t = 1000000;
  RunTrend(rising, 0.0, 20, t);
  const double before = rising.Threshold();
  RunTrend(rising, 0.3, 200, t);  // a steady moderate trend raises it slowly
  EXPECT_GT(rising.Threshold(), 6.0);
  EXPECT_LE(rising.Threshold(), 600.0);
  EXPECT_NE(rising.Threshold(), before);
}

}  // namespace
}  // namespace quennix
