#pragma once
// The slope of the accumulated queuing delay over the last 20 groups, and the over-use detector
// that compares it with an adaptive threshold.
#include <cstdint>
#include <deque>

#include "host/congestion/bandwidth_estimator_config.h"

namespace quennix {

class DelayTrend {
 public:
  // One group delta (milliseconds) ending at arrivalUs; returns the detector's verdict, before
  // the queuing-delay gate.
  BandwidthUsage Update(double sendDeltaMs, double arrivalDeltaMs, uint64_t arrivalUs);

  double Trend() const { return previousTrend_; }
  double Threshold() const { return threshold_; }

 private:
  struct Point {
    double x;
    double y;
  };
  double Slope() const;
  BandwidthUsage Detect(double trend, double sendDeltaMs);
  void AdaptThreshold(double trend, uint64_t arrivalUs);

  std::deque<Point> points_;
  bool haveFirstArrival_ = false;
  uint64_t firstArrivalUs_ = 0;
  int deltas_ = 0;
  double accumulatedMs_ = 0.0;
  double smoothedMs_ = 0.0;
  double threshold_ = 12.5;
  double timeOverusingMs_ = -1.0;
  int overuseCounter_ = 0;
  double previousTrend_ = 0.0;
  bool haveThresholdUpdate_ = false;
  uint64_t lastThresholdUpdateUs_ = 0;
};

}  // namespace quennix
