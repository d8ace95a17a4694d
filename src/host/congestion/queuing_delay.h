#pragma once
// How much longer messages take now than the least they took over the last 30 seconds: the
// recent minimum one-way delay (8 messages or 200 ms) against the minimum of one-second buckets.
// The two clocks' offset is part of every one-way delay and cancels in the difference.
#include <cstdint>
#include <deque>

namespace quennix {

class QueuingDelay {
 public:
  // One received message; returns the queuing delay in milliseconds.
  double Update(uint64_t sendUs, uint64_t arrivalUs);
  double Ms() const { return delayMs_; }

 private:
  struct Sample {
    uint64_t arrivalUs;
    int64_t delayUs;
    uint64_t order = 0;
  };

  std::deque<Sample> recent_;  // (arrival, one-way delay)
  // Increasing candidates for the recent minimum: the recent window may hold 200 ms of messages,
  // and a rescan per message would cost time in proportion to the rate.
  std::deque<Sample> recentMinima_;
  uint64_t nextOrder_ = 0;
  std::deque<Sample> buckets_;  // (bucket start arrival, minimum one-way delay)
  int64_t longMinimum_ = 0;
  double delayMs_ = 0.0;
};

}  // namespace quennix
