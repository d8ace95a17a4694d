#include "host/congestion/pacing_budget.h"

#include <gtest/gtest.h>

#include <limits>

namespace quennix {
namespace {

constexpr uint64_t kT0 = 1000000;

TEST(PacingBudget, CapAndRefillFollowTheRate) {
  struct Case {
    uint64_t bps;
    double factor;
    uint64_t rate;
    double cap;
    double gainPerStep;
  };
  const Case cases[] = {
      {2000000, 1.0, 2000000, 12500.0, 1250.0},
      {16000, 1.0, 16000, 3000.0, 10.0},
      {1000, 1.0, 16000, 3000.0, 10.0},         // never below 16 kbps
      {1000000, 2.0, 2000000, 12500.0, 1250.0},  // the factor applies before the floor
      {1000001, 1.5, 1500001, 9375.00625, 937.500625},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bps);
    PacingBudget budget;
    budget.SetRate(c.bps, c.factor);
    EXPECT_EQ(budget.Rate(), c.rate);
    EXPECT_DOUBLE_EQ(budget.Cap(), c.cap);
    budget.Refill(kT0);
    EXPECT_DOUBLE_EQ(budget.Budget(), c.cap);  // the first refill fills the bucket
    budget.Consume(static_cast<uint64_t>(c.cap));
    budget.Refill(kT0 + 4999);  // less than one step: nothing
    EXPECT_NEAR(budget.Budget(), c.cap - static_cast<uint64_t>(c.cap), 1e-9);
    budget.Refill(kT0 + 5000);
    EXPECT_NEAR(budget.Budget(), c.cap - static_cast<uint64_t>(c.cap) + c.gainPerStep, 1e-6);
    budget.Refill(kT0 + 5000 + 3 * 5000 + 4999);  // the partial step is kept for later
    budget.Refill(kT0 + 5000 + 4 * 5000);
    EXPECT_NEAR(budget.Budget(), std::min(c.cap, c.cap - static_cast<uint64_t>(c.cap) + 5 * c.gainPerStep), 1e-6);
    budget.Refill(kT0 + 100 * 1000000);
    EXPECT_DOUBLE_EQ(budget.Budget(), c.cap);
  }
}

TEST(PacingBudget, ConsumptionBeyondTheBudgetStopsAtMinusTheCap) {
  PacingBudget budget;  // 2 Mbps until set
  budget.Refill(kT0);
  budget.Consume(1000000);
  EXPECT_DOUBLE_EQ(budget.Budget(), -12500.0);
  EXPECT_EQ(budget.TotalConsumed(), 1000000u);
  EXPECT_EQ(budget.Available(3), 0);
  budget.Refill(kT0 + 5000);
  EXPECT_DOUBLE_EQ(budget.Budget(), -11250.0);
}

TEST(PacingBudget, TrafficClassesSeeDifferentShares) {
  PacingBudget budget;
  budget.Refill(kT0);
  budget.Consume(2500);  // 10000 of 12500 left
  struct Case {
    int trafficClass;
    int64_t available;
  };
  const Case cases[] = {{0, std::numeric_limits<int64_t>::max()},
                        {1, std::numeric_limits<int64_t>::max()},
                        {2, 10000},
                        {3, 10000},
                        {6, 3750},  // half a bucket stays for ordinary sending
                        {7, 3750}};
  for (const auto& c : cases) EXPECT_EQ(budget.Available(c.trafficClass), c.available) << c.trafficClass;
  budget.Consume(7000);  // 3000 left: below half a bucket
  EXPECT_EQ(budget.Available(6), 0);
  EXPECT_EQ(budget.Available(3), 3000);
}

TEST(PacingBudget, LoweringTheRateLowersTheCapAtTheNextRefill) {
  PacingBudget budget;
  budget.Refill(kT0);
  budget.SetRate(16000, 1.0);
  EXPECT_DOUBLE_EQ(budget.Budget(), 12500.0);  // SetRate leaves the budget alone
  budget.Refill(kT0 + 5000);
  EXPECT_DOUBLE_EQ(budget.Budget(), 3000.0);
}

}  // namespace
}  // namespace quennix
