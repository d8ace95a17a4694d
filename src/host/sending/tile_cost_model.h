#pragma once
// The capture loop's estimate of what cells cost on the wire, and its rule for handing a frame to
// the video layer instead: when the dirty cells would take more than 100 ms of the target rate
// (a second right after a full refresh), or video was preferred in the last 300 ms and the change
// goes on. Capture thread only.
#include <cstdint>

namespace quennix {

struct TileCostModel {
  static constexpr double kStartTileBytes = 4096.0;
  static constexpr uint64_t kStickyUs = 300000;

  double avgTileBytes = kStartTileBytes;
  uint64_t lastVideoChoiceUs = 0;  // 0 = never

  // Records lastVideoChoiceUs = now when it prefers video.
  bool PreferVideo(uint32_t dirtyCells, uint64_t targetBps, uint64_t nowUs, bool videoEligible,
                   bool afterFullRefresh);
};

// Sharpen passes after video frames: a few high-quality video frames over the still-lossy cells
// once the picture has settled, while refining them as tiles would take too long.
struct SharpenSchedule {
  static constexpr int32_t kIdle = 8;

  int32_t count = kIdle;  // sharpen passes since the last ordinary video frame; 8 = none pending
  uint64_t lastBigChangeUs = 0;

  bool IsDue(uint64_t nowUs, int32_t maxFps, uint64_t lossyCount, double avgTileBytes, uint64_t targetBps) const;
};

}  // namespace quennix
