#include "host/congestion/pacing_budget.h"

#include <algorithm>
#include <limits>

namespace quennix {

namespace {
constexpr uint64_t kMinRate = 16000;
constexpr uint64_t kStepUs = 5000;
constexpr double kStepS = 0.005;
constexpr double kCapSteps = 10.0;
constexpr double kMinCap = 3000.0;
}  // namespace

void PacingBudget::SetRate(uint64_t bps, double factor) {
  rate_ = std::max(kMinRate, static_cast<uint64_t>(static_cast<double>(bps) * factor));
}

double PacingBudget::Cap() const { return std::max(kMinCap, static_cast<double>(rate_) / 8.0 * kStepS * kCapSteps); }

void PacingBudget::Refill(uint64_t nowUs) {
  if (lastRefillUs_ == 0) {
    lastRefillUs_ = nowUs;
    budget_ = Cap();
    return;
  }
  if (nowUs <= lastRefillUs_) return;
  const uint64_t steps = (nowUs - lastRefillUs_) / kStepUs;
  if (steps == 0) return;
  lastRefillUs_ += steps * kStepUs;
  budget_ = std::min(budget_ + static_cast<double>(steps) * static_cast<double>(rate_) / 8.0 * kStepS, Cap());
}

int64_t PacingBudget::Available(int trafficClass) const {
  if (trafficClass == 0 || trafficClass == 1) return std::numeric_limits<int64_t>::max();
  const double usable = (trafficClass == 6 || trafficClass == 7) ? budget_ - Cap() / 2.0 : budget_;
  return static_cast<int64_t>(std::max(0.0, usable));
}

void PacingBudget::Consume(uint64_t bytes) {
  totalConsumed_ += bytes;
  budget_ = std::max(budget_ - static_cast<double>(bytes), -Cap());
}

}  // namespace quennix
