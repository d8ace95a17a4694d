#pragma once
// The rate at which the viewer received our messages, over the newest 500 ms of arrivals.
#include <cstdint>
#include <deque>
#include <optional>

namespace quennix {

class AcknowledgedRate {
 public:
  // One received message, by its arrival time on the viewer's clock.
  void OnReceived(uint64_t arrivalUs, uint32_t size);

  // Bits per second, or nothing while fewer than two arrivals are in the window. The oldest
  // arrival only opens the interval, so its bytes do not count.
  std::optional<uint64_t> Measure() const;

 private:
  struct Entry {
    uint64_t arrivalUs;
    uint32_t size;
    uint64_t order;
  };
  std::deque<Entry> window_;
  // Candidates for the smallest arrival in the window, increasing, so a feedback costs time in
  // proportion to its own results even when arrivals come out of order.
  std::deque<Entry> minima_;
  uint64_t nextOrder_ = 0;
  uint64_t largestArrivalUs_ = 0;
  uint64_t bytesAfterOldest_ = 0;  // sum of the sizes of all entries but the oldest
};

}  // namespace quennix
