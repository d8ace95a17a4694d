#pragma once
// The pointer positions the viewer sent to the host during the last second. The remote cursor asks
// it whether a remote pointer position is just the echo of the viewer's own moves.
#include <cstdint>
#include <deque>
#include <mutex>

namespace quennix {

class PointerHistory {
 public:
  static constexpr int64_t kWindowUs = 1000000;

  void Record(uint64_t nowUs, int32_t x, int32_t y);
  // Whether a kept sample lies within tolerance pixels of (x, y) on both axes.
  bool AnyNear(int32_t x, int32_t y, int32_t tolerance) const;
  size_t Size() const;

 private:
  struct Sample {
    int64_t timeUs;
    int32_t x, y;
  };
  mutable std::mutex mutex_;
  std::deque<Sample> samples_;
};

}  // namespace quennix
