/*
 * Turns the target rate into a level and lets Step move the current level once per pass, straight
 * down to a worse one but up by a single level at a time.
 */
#include "host/cells/quality_level.h"

#include <algorithm>

namespace quennix {

QualityLevel QualityLevel::ForLevel(int32_t level) {
  static constexpr QualityLevel kRows[5] = {
      {0, 60, 0, 0, 1.0f}, {1, 60, 100, 0, 1.0f}, {2, 30, 300, 0, 1.0f}, {3, 20, 1000, 1, 0.75f}, {4, 10, 1000, 1, 0.5f},
  };
  return kRows[std::clamp(level, 0, 4)];
}

int32_t BandwidthLevel(uint64_t bps) {
  if (bps > 7999999) return 0;
  if (bps > 2999999) return 1;
  if (bps >= 1000000) return 2;
  if (bps < 300000) return 4;
  return 3;
}

QualityLevel QualityLadder::Step(uint64_t targetBps, uint64_t nowUs, bool fullResVideo) {
  const int32_t b = BandwidthLevel(targetBps);
  if (b > level_) {
    level_ = b;
    timerUs_ = 0;
  } else if (b < level_) {
    // The 10 % reserve: at level 2 a target of 3200000 reaches level 1, but divided by 1.1 it is
    // about 2909090, still level 2, so the timer is cleared.
    if (BandwidthLevel(static_cast<uint64_t>(static_cast<double>(targetBps) / 1.1)) > level_ - 1) {
      timerUs_ = 0;
    } else if (timerUs_ == 0) {
      timerUs_ = nowUs;
    } else if (nowUs - timerUs_ >= kStepUpUs) {
      level_ -= 1;
      timerUs_ = 0;
    }
  } else {
    timerUs_ = 0;
  }
  QualityLevel row = QualityLevel::ForLevel(level_);
  if (fullResVideo && row.videoScale < 1.0f) {
    row.videoScale = 1.0f;
    row.maxFps = std::min(row.maxFps, 10);
  }
  return row;
}

}  // namespace quennix
