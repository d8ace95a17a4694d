#pragma once
// The capture loop's quality ladder: five levels of frame rate, refinement settling and video
// scale, chosen from the target bit rate. Worse levels are taken at once; a better one only after
// the rate has supported it, with 10 % to spare, for two seconds.
#include <cstdint>

namespace quennix {

struct QualityLevel {
  int32_t level = 2;
  int32_t maxFps = 30;
  int32_t settleMs = 300;
  int32_t deferWhenBusy = 0;
  float videoScale = 1.0f;

  // The row of a level clamped to 0..4.
  static QualityLevel ForLevel(int32_t level);
};

// 0..4: the best level the target rate supports.
int32_t BandwidthLevel(uint64_t bitsPerSecond);

class QualityLadder {
 public:
  static constexpr int32_t kStartLevel = 2;
  static constexpr uint64_t kStepUpUs = 2000000;

  // One pass: moves the level for this target and returns the pass's row. With fullResVideo a
  // reduced video scale becomes 1.0 at no more than 10 frames per second.
  QualityLevel Step(uint64_t targetBps, uint64_t nowUs, bool fullResVideo);

  int32_t level() const { return level_; }

 private:
  int32_t level_ = kStartLevel;
  uint64_t timerUs_ = 0;  // 0 = not running
};

}  // namespace quennix
