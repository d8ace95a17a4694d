#pragma once
// Records of the viewer's presentation timeline, handed out once per second by the statistics writer.
#include <cstdint>
#include <vector>

namespace quennix {

// A stretch of steady-clock time: a presentation gap or a freeze.
struct TimelineSpan {
  int64_t startUs = 0;
  int64_t durationUs = 0;
};

// Content that stayed still for at least a second after it changed.
struct TimelineStop {
  int64_t changeUs = 0;  // viewer-clock time of the change
  int64_t exactUs = -1;  // time until the picture was exact, -1 when it never was
  uint32_t lossyCells = 0;
};

struct TimelineSnapshot {
  std::vector<TimelineSpan> gaps;
  std::vector<TimelineStop> stops;
  std::vector<TimelineSpan> freezes;
  uint32_t lossyCells = 0;
  int64_t firstPictureUs = -1;  // from the timeline origin; -1 until the first complete picture
};

}  // namespace quennix
