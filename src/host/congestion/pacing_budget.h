#pragma once
// The byte budget that meters every message the capture thread puts on the "video" channel: a
// bucket refilled in 5 ms steps at the pacing rate, holding at most 50 ms of it (never less than
// 3000 bytes), and allowed to go into debt by at most one bucket.
#include <cstdint>

namespace quennix {

class PacingBudget {
 public:
  // rate = max(16000, bps x factor); the budget and the refill clock stay as they are.
  void SetRate(uint64_t bps, double factor);
  void Refill(uint64_t nowUs);
  // Whole bytes the traffic class may send now: classes 0 and 1 are never held back, 6 and 7
  // (refinement) leave half a bucket for ordinary sending.
  int64_t Available(int trafficClass) const;
  void Consume(uint64_t bytes);

  uint64_t Rate() const { return rate_; }
  double Cap() const;
  double Budget() const { return budget_; }
  uint64_t TotalConsumed() const { return totalConsumed_; }

 private:
  uint64_t rate_ = 2000000;
  double budget_ = 0.0;
  uint64_t lastRefillUs_ = 0;  // 0 = never
  uint64_t totalConsumed_ = 0;
};

}  // namespace quennix
