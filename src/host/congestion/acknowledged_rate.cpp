#include "host/congestion/acknowledged_rate.h"

#include <algorithm>

namespace quennix {

namespace {
constexpr uint64_t kWindowUs = 500000;
constexpr uint64_t kMinSpanUs = 100000;
}  // namespace

void AcknowledgedRate::OnReceived(uint64_t arrivalUs, uint32_t size) {
  if (!window_.empty()) bytesAfterOldest_ += size;
  const Entry entry{arrivalUs, size, nextOrder_++};
  window_.push_back(entry);
  while (!minima_.empty() && minima_.back().arrivalUs >= arrivalUs) minima_.pop_back();
  minima_.push_back(entry);
  largestArrivalUs_ = std::max(largestArrivalUs_, arrivalUs);
  while (window_.size() > 1 && window_.front().arrivalUs + kWindowUs < largestArrivalUs_) {
    if (minima_.front().order == window_.front().order) minima_.pop_front();
    window_.pop_front();
    bytesAfterOldest_ -= window_.front().size;  // the new oldest no longer counts
  }
}

std::optional<uint64_t> AcknowledgedRate::Measure() const {
  if (window_.size() < 2) return std::nullopt;
  const uint64_t span = std::max(largestArrivalUs_ - minima_.front().arrivalUs, kMinSpanUs);
  return bytesAfterOldest_ * 8000000 / span;
}

}  // namespace quennix
