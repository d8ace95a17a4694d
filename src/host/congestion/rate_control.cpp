#include "host/congestion/rate_control.h"

#include <algorithm>
#include <cmath>

namespace quennix {

namespace {
constexpr uint64_t kDecreaseIntervalUs = 200000;
constexpr uint64_t kCapacityMemoryUs = 1000000;
constexpr double kBeta = 0.85;
constexpr double kAdditiveBpsPerS = 64000.0;
constexpr double kNearCapacityGrowth = 1.08;
constexpr double kGrowthAfterDecrease = 1.6;
constexpr double kInitialGrowth = 1.76;
constexpr double kCapacityForgetRatio = 1.25;
}  // namespace

RateControl::RateControl(double startBps, double minBps, double maxBps)
    : minBps_(minBps), maxBps_(maxBps), estimate_(startBps) {}

void RateControl::Update(BandwidthUsage signal, uint64_t ackedBps, uint64_t nowUs) {
  double elapsedS = 0.0;
  if (haveUpdate_) elapsedS = std::min(static_cast<double>(static_cast<int64_t>(nowUs - lastUpdateUs_)) / 1e6, 1.0);
  haveUpdate_ = true;
  lastUpdateUs_ = nowUs;

  if (signal == BandwidthUsage::kOverusing) {
    state_ = RateControlState::kDecrease;
  } else if (signal == BandwidthUsage::kUnderusing) {
    state_ = RateControlState::kHold;
  } else {
    state_ = RateControlState::kIncrease;
  }

  if (state_ == RateControlState::kDecrease) {
    Decrease(ackedBps, nowUs);
    state_ = RateControlState::kHold;
  } else if (state_ == RateControlState::kIncrease && elapsedS > 0.0) {
    Increase(ackedBps, nowUs, elapsedS);
  }
  estimate_ = std::clamp(estimate_, minBps_, maxBps_);
}

void RateControl::Decrease(uint64_t ackedBps, uint64_t nowUs) {
  if (hasDecreased_ && nowUs - lastDecreaseUs_ < kDecreaseIntervalUs) return;
  const double acked = static_cast<double>(ackedBps);
  const double base = ackedBps > 0 ? acked : estimate_;
  const double c = kBeta * base < estimate_ ? kBeta * base : kBeta * estimate_;
  const double previous = estimate_;
  estimate_ = std::max(0.5 * estimate_, c);
  linkCapacity_ = ackedBps > 0 ? acked : previous;
  hasDecreased_ = true;
  lastDecreaseUs_ = nowUs;
}

void RateControl::Increase(uint64_t ackedBps, uint64_t nowUs, double elapsedS) {
  const double acked = static_cast<double>(ackedBps);
  if (linkCapacity_ >= 0.0 &&
      (acked > kCapacityForgetRatio * linkCapacity_ || nowUs - lastDecreaseUs_ > kCapacityMemoryUs)) {
    linkCapacity_ = -1.0;
  }
  double candidate;
  if (linkCapacity_ >= 0.0) {
    // Near a known capacity growth is additive, but never faster than 8 % per second: the smaller
    // of the additive and the 8 % step applies. (Taking the 8 % step whenever it is the larger
    // would let a large estimate race past the capacity it just measured.)
    candidate = std::min(estimate_ + kAdditiveBpsPerS * elapsedS, estimate_ * std::pow(kNearCapacityGrowth, elapsedS));
  } else {
    candidate = estimate_ * std::pow(hasDecreased_ ? kGrowthAfterDecrease : kInitialGrowth, elapsedS);
  }
  estimate_ = std::max(estimate_, std::min(candidate, 1.5 * acked + 10000.0));
}

void RateControl::RaiseTo(double bps) { estimate_ = std::max(estimate_, bps); }

}  // namespace quennix
