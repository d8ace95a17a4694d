/*
 * Keeps recent pointer positions in time order under a mutex and searches them by distance.
 */
#include "viewer/window/pointer_history.h"

#include <cstdlib>

namespace quennix {

void PointerHistory::Record(uint64_t nowUs, int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  const int64_t now = static_cast<int64_t>(nowUs);
  // Added before trimming, so the loop always stops at this sample, whose age is 0, and never
  // reads an empty deque.
  samples_.push_back({now, x, y});
  while (now - samples_.front().timeUs > kWindowUs) samples_.pop_front();
}

bool PointerHistory::AnyNear(int32_t x, int32_t y, int32_t tolerance) const {
  std::lock_guard lock(mutex_);
  for (const auto& s : samples_) {
    if (std::llabs(int64_t{s.x} - x) <= tolerance && std::llabs(int64_t{s.y} - y) <= tolerance) return true;
  }
  return false;
}

size_t PointerHistory::Size() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

}  // namespace quennix
