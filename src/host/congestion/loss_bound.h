#pragma once
// The loss-based bound on the target: cut in proportion to loss above 10 %, let grow by up to
// 1.5x per second below 2 %. Loss is counted in 1150-byte units by default, so one lost large
// message weighs like one lost packet among its units.
#include <cstdint>

namespace quennix {

class LossBound {
 public:
  LossBound(bool lossPerPacket, double minBps, double maxBps);

  // Every result of a feedback, received or lost.
  void OnResult(uint32_t size, bool received);
  // After the results of a feedback: re-evaluates once 20 units were counted since the last time.
  void Evaluate(uint64_t nowUs, uint64_t targetBps);

  double Bound() const { return bound_; }
  double LossFraction() const { return lossFraction_; }
  double SmoothedLoss() const { return smoothedLoss_; }

 private:
  bool lossPerPacket_;
  double minBps_;
  double maxBps_;
  double bound_;
  uint64_t unitsCounted_ = 0;
  uint64_t unitsLost_ = 0;
  bool haveEvaluation_ = false;
  uint64_t lastEvaluationUs_ = 0;
  double lossFraction_ = 0.0;
  double smoothedLoss_ = 0.0;
  double window_ = 0.0;
};

}  // namespace quennix
