#pragma once
// The delay-based estimate: multiplicative increase while the path looks clear, additive
// increase near a recently measured capacity, and a decrease to 85 % of the acknowledged rate
// on over-use.
#include <cstdint>

#include "host/congestion/bandwidth_estimator_config.h"

namespace quennix {

enum class RateControlState : int { kHold = 0, kIncrease = 1, kDecrease = 2 };

class RateControl {
 public:
  RateControl(double startBps, double minBps, double maxBps);

  // Once per feedback, with that feedback's signal and the acknowledged rate.
  void Update(BandwidthUsage signal, uint64_t ackedBps, uint64_t nowUs);
  // A probe showed at least this much: the estimate never stays below it.
  void RaiseTo(double bps);

  double Estimate() const { return estimate_; }
  RateControlState State() const { return state_; }
  bool HasDecreased() const { return hasDecreased_; }
  uint64_t LastDecreaseUs() const { return lastDecreaseUs_; }
  double LinkCapacity() const { return linkCapacity_; }

 private:
  void Decrease(uint64_t ackedBps, uint64_t nowUs);
  void Increase(uint64_t ackedBps, uint64_t nowUs, double elapsedS);

  double minBps_;
  double maxBps_;
  double estimate_;
  RateControlState state_ = RateControlState::kHold;
  bool haveUpdate_ = false;
  uint64_t lastUpdateUs_ = 0;
  uint64_t lastDecreaseUs_ = 0;
  double linkCapacity_ = -1.0;
  bool hasDecreased_ = false;
};

}  // namespace quennix
