#pragma once
// The loss-based bound on the target: cut in proportion to loss above 10 %, let grow by up to
// 1.5x per second below 2 %. Loss is counted in 1150-byte units by default, so one lost large
// message weighs like one lost packet among its units.
//
// With holdOnRandomLoss, loss up to kMaxRandomLoss that came without any sign of a queue (no
// queuing delay at the gate, no feedback that lost everything) is taken for the link's own
// random loss: sending less would not lessen it, so the bound is not cut and may grow as it would
// without loss. Only loss that comes with a queue, or more loss than that, cuts.
#include <cstdint>

namespace quennix {

class LossBound {
 public:
  static constexpr double kMaxRandomLoss = 0.35;

  LossBound(bool lossPerPacket, double minBps, double maxBps, bool holdOnRandomLoss = false);

  // Every result of a feedback, received or lost.
  void OnResult(uint32_t size, bool received);
  // A queue showed (or nothing got through) since the last evaluation: the loss is congestion's.
  void OnCongestionSign() { congestionSign_ = true; }
  // After the results of a feedback: re-evaluates once 20 units were counted since the last time.
  void Evaluate(uint64_t nowUs, uint64_t targetBps);

  double Bound() const { return bound_; }
  double LossFraction() const { return lossFraction_; }
  // The last evaluation's loss split by its cause: the link's own (random) or congestion's.
  double RandomLoss() const { return lastRandom_ ? lossFraction_ : 0.0; }
  double CongestionLoss() const { return lastRandom_ ? 0.0 : lossFraction_; }
  double SmoothedLoss() const { return smoothedLoss_; }

 private:
  bool lossPerPacket_;
  bool holdOnRandomLoss_;
  bool congestionSign_ = false;
  bool lastRandom_ = false;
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
