#pragma once
// The viewer's presentation timeline: glass-to-glass latency of new content, the time to the first
// complete picture, presentation gaps, freezes and stops. Not thread-safe; SessionStats guards it
// with its timeline mutex.
#include <cstdint>

#include "core/stats/session_stats.h"
#include "core/stats/timeline_snapshot.h"

namespace quennix {

class SessionStats::PresentTracker {
 public:
  // New content more than this after the previous new content is a gap; shown this much later than
  // it could have been is a freeze.
  static constexpr int64_t kGapUs = 300000;
  static constexpr int64_t kFreezeUs = 300000;
  // Content that then stays still this long is a stop.
  static constexpr int64_t kStopUs = 1000000;

  explicit PresentTracker(uint64_t originUs = 0) : origin_(static_cast<int64_t>(originUs)) {}

  // After each applied viewer frame: the host capture time of the newest content and the cell state.
  void OnChangeReport(uint64_t changeHostUs, int64_t clockOffsetUs, bool offsetKnown, uint32_t lossyCells,
                      uint32_t unpaintedCells, uint64_t nowUs);
  // Per present: the glass-to-glass latency in microseconds of the newest change, or -1.
  int64_t OnPresent(uint64_t nowUs);
  // Moves the gaps, stops and freezes out and copies the lossy cells and first-picture time.
  void TakeInto(TimelineSnapshot& out);

 private:
  int64_t origin_ = 0;
  int64_t firstPicture_ = -1;
  uint64_t lastChange_ = 0;  // host clock
  int64_t clockOffset_ = 0;
  bool offsetKnown_ = false;
  bool changePending_ = false;
  int64_t lastPresent_ = 0;
  int64_t lastReport_ = 0;
  uint32_t lossyCells_ = 0;
  uint32_t unpaintedCells_ = 0;
  TimelineSnapshot records_;  // only the gap, stop and freeze lists are used here
  int64_t freezeReference_ = 0;
  bool haveReference_ = false;
  int64_t lastChangeSeen_ = 0;
  bool haveChange_ = false;
  int64_t minLatency_ = -1;
};

}  // namespace quennix
