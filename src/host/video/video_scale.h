#pragma once
// The encode scale of the video layer with its hysteresis: a smaller scale is taken once it has
// been wanted for 1 s, a larger one after 5 s, and never within 5 s of the last change.
#include <cstdint>

namespace quennix {

class VideoScale {
 public:
  static constexpr uint64_t kDownHoldUs = 1000000;
  static constexpr uint64_t kUpHoldUs = 5000000;
  static constexpr uint64_t kChangeGapUs = 5000000;

  // One frame wanting a scale; true when the current scale changed.
  bool Want(float wanted, uint64_t nowUs);
  float current() const { return current_; }

  // The encode side for a source side: halves away from zero, even, at least 16; the source side
  // itself at scale 1.0 or more.
  static uint32_t EncodeSide(uint32_t source, float scale);

 private:
  bool initialised_ = false;
  float current_ = 1.0f;
  float requested_ = 1.0f;
  uint64_t requestUs_ = 0;
  uint64_t lastChangeUs_ = 0;
};

}  // namespace quennix
