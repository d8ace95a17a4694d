#include "host/congestion/delay_trend.h"

#include <algorithm>
#include <cmath>

namespace quennix {

namespace {
constexpr size_t kWindowPoints = 20;
constexpr int kMaxDeltas = 1000;
constexpr int kTrendGainCap = 60;
constexpr double kTrendGain = 4.0;
constexpr double kSmoothing = 0.9;
constexpr double kOveruseTimeMs = 10.0;
constexpr double kThresholdMargin = 15.0;
constexpr double kThresholdUp = 0.0087;
constexpr double kThresholdDown = 0.039;
constexpr double kMaxThresholdStepMs = 100.0;
constexpr double kMinThreshold = 6.0;
constexpr double kMaxThreshold = 600.0;
}  // namespace

BandwidthUsage DelayTrend::Update(double sendDeltaMs, double arrivalDeltaMs, uint64_t arrivalUs) {
  deltas_ = std::min(deltas_ + 1, kMaxDeltas);
  if (!haveFirstArrival_) {
    haveFirstArrival_ = true;
    firstArrivalUs_ = arrivalUs;
  }
  accumulatedMs_ += arrivalDeltaMs - sendDeltaMs;
  smoothedMs_ = kSmoothing * smoothedMs_ + (1.0 - kSmoothing) * accumulatedMs_;
  const double x = static_cast<double>(static_cast<int64_t>(arrivalUs - firstArrivalUs_)) / 1000.0;
  points_.push_back({x, smoothedMs_});
  if (points_.size() > kWindowPoints) points_.pop_front();

  const double trend = std::min(deltas_, kTrendGainCap) * Slope() * kTrendGain;
  const BandwidthUsage usage = deltas_ >= 2 ? Detect(trend, sendDeltaMs) : BandwidthUsage::kNormal;
  previousTrend_ = trend;
  AdaptThreshold(trend, arrivalUs);
  return usage;
}

double DelayTrend::Slope() const {
  if (points_.size() != kWindowPoints) return 0.0;
  double meanX = 0.0, meanY = 0.0;
  for (const auto& p : points_) {
    meanX += p.x;
    meanY += p.y;
  }
  meanX /= kWindowPoints;
  meanY /= kWindowPoints;
  double numerator = 0.0, denominator = 0.0;
  for (const auto& p : points_) {
    numerator += (p.x - meanX) * (p.y - meanY);
    denominator += (p.x - meanX) * (p.x - meanX);
  }
  return denominator == 0.0 ? 0.0 : numerator / denominator;
}

BandwidthUsage DelayTrend::Detect(double trend, double sendDeltaMs) {
  if (trend > threshold_) {
    timeOverusingMs_ = timeOverusingMs_ < 0.0 ? sendDeltaMs / 2.0 : timeOverusingMs_ + sendDeltaMs;
    ++overuseCounter_;
    if (timeOverusingMs_ > kOveruseTimeMs && overuseCounter_ > 1 && trend >= previousTrend_) {
      timeOverusingMs_ = 0.0;
      overuseCounter_ = 0;
      return BandwidthUsage::kOverusing;
    }
    return BandwidthUsage::kNormal;
  }
  timeOverusingMs_ = -1.0;
  overuseCounter_ = 0;
  return trend < -threshold_ ? BandwidthUsage::kUnderusing : BandwidthUsage::kNormal;
}

void DelayTrend::AdaptThreshold(double trend, uint64_t arrivalUs) {
  const double magnitude = std::fabs(trend);
  if (magnitude <= threshold_ + kThresholdMargin) {
    const double k = magnitude < threshold_ ? kThresholdDown : kThresholdUp;
    double dtMs = 0.0;
    if (haveThresholdUpdate_ && arrivalUs > lastThresholdUpdateUs_) {
      dtMs = std::min(static_cast<double>(arrivalUs - lastThresholdUpdateUs_) / 1000.0, kMaxThresholdStepMs);
    }
    threshold_ = std::clamp(threshold_ + (magnitude - threshold_) * k * dtMs, kMinThreshold, kMaxThreshold);
  }
  if (!haveThresholdUpdate_ || arrivalUs > lastThresholdUpdateUs_) lastThresholdUpdateUs_ = arrivalUs;
  haveThresholdUpdate_ = true;
}

}  // namespace quennix
