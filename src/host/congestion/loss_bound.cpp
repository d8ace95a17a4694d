#include "host/congestion/loss_bound.h"

#include <algorithm>
#include <cmath>

namespace quennix {

namespace {
constexpr uint32_t kUnitBytes = 1150;
constexpr double kMaxWindowUnits = 200.0;
constexpr double kMinWindowUnits = 50.0;
constexpr uint64_t kUnitsPerEvaluation = 20;
constexpr double kHighLoss = 0.1;
constexpr double kLowLoss = 0.02;
constexpr double kGrowthPerS = 1.5;
}  // namespace

LossBound::LossBound(bool lossPerPacket, double minBps, double maxBps, bool holdOnRandomLoss)
    : lossPerPacket_(lossPerPacket), holdOnRandomLoss_(holdOnRandomLoss), minBps_(minBps), maxBps_(maxBps), bound_(maxBps) {}

void LossBound::OnResult(uint32_t size, bool received) {
  const uint32_t units = lossPerPacket_ ? std::max<uint32_t>(1, (size + kUnitBytes - 1) / kUnitBytes) : 1;
  unitsCounted_ += units;
  if (!received) ++unitsLost_;
  window_ = std::min(window_ + units, kMaxWindowUnits);
  const double alpha = std::min(units / std::max(window_, kMinWindowUnits), 1.0);
  const double sample = received ? 0.0 : 1.0 / units;
  smoothedLoss_ += (sample - smoothedLoss_) * alpha;
}

void LossBound::Evaluate(uint64_t nowUs, uint64_t targetBps) {
  if (unitsCounted_ < kUnitsPerEvaluation) return;
  lossFraction_ = static_cast<double>(unitsLost_) / static_cast<double>(unitsCounted_);
  double elapsedS = 0.0;
  if (haveEvaluation_) elapsedS = std::min(static_cast<double>(static_cast<int64_t>(nowUs - lastEvaluationUs_)) / 1e6, 1.0);
  haveEvaluation_ = true;
  lastEvaluationUs_ = nowUs;

  const bool random = holdOnRandomLoss_ && !congestionSign_ && lossFraction_ <= kMaxRandomLoss;
  congestionSign_ = false;
  lastRandom_ = random;
  if (lossFraction_ > kHighLoss && !random) {
    bound_ = std::max((1.0 - 0.5 * lossFraction_) * static_cast<double>(targetBps), minBps_);
  } else if (lossFraction_ < kLowLoss || random) {
    bound_ = std::min(maxBps_, bound_ * std::pow(kGrowthPerS, std::max(elapsedS, 0.0)));
  }
  unitsCounted_ = 0;
  unitsLost_ = 0;
}

}  // namespace quennix
