#include "core/stats/present_tracker.h"

#include <algorithm>
#include <utility>

namespace quennix {

void SessionStats::PresentTracker::OnChangeReport(uint64_t changeHostUs, int64_t clockOffsetUs, bool offsetKnown,
                                                  uint32_t lossyCells, uint32_t unpaintedCells, uint64_t nowUs) {
  if (changeHostUs > lastChange_) {
    // The previous content stayed still for a second or more: record how long it took to become exact.
    if (lastChange_ != 0 && changeHostUs - lastChange_ >= static_cast<uint64_t>(kStopUs) && offsetKnown_) {
      TimelineStop stop;
      stop.changeUs = std::max<int64_t>(0, static_cast<int64_t>(lastChange_) + clockOffset_);
      stop.exactUs = lossyCells_ == 0 ? std::max<int64_t>(0, lastReport_ - stop.changeUs) : -1;
      stop.lossyCells = lossyCells_;
      records_.stops.push_back(stop);
    }
    lastChange_ = changeHostUs;
    changePending_ = true;
  }
  clockOffset_ = clockOffsetUs;
  offsetKnown_ = offsetKnown;
  lossyCells_ = lossyCells;
  unpaintedCells_ = unpaintedCells;
  lastReport_ = static_cast<int64_t>(nowUs);
}

int64_t SessionStats::PresentTracker::OnPresent(uint64_t nowUs) {
  const int64_t now = static_cast<int64_t>(nowUs);
  if (lastChange_ == 0) return -1;
  if (origin_ != 0 && firstPicture_ == -1 && unpaintedCells_ == 0) firstPicture_ = now - origin_;
  if (!changePending_) return -1;
  changePending_ = false;

  if (lastPresent_ != 0 && now - lastPresent_ > kGapUs) records_.gaps.push_back({lastPresent_, now - lastPresent_});
  lastPresent_ = now;

  if (!offsetKnown_) {
    freezeReference_ = now;
    haveReference_ = true;
    return -1;
  }
  const int64_t e = static_cast<int64_t>(lastChange_) + clockOffset_;
  if (!haveChange_ || e > lastChangeSeen_) {
    lastChangeSeen_ = e;
    haveChange_ = true;
    const int64_t latency = std::max<int64_t>(0, now - e);
    if (minLatency_ < 0 || latency < minLatency_) minLatency_ = latency;
    // Late against the best this connection has shown, counted from the previous new picture.
    if (haveReference_) {
      const int64_t late = now - std::max(freezeReference_, e + minLatency_);
      if (late > kFreezeUs) records_.freezes.push_back({now - late, late});
    }
    freezeReference_ = now;
    haveReference_ = true;
  }
  return std::max<int64_t>(0, now - e);
}

void SessionStats::PresentTracker::TakeInto(TimelineSnapshot& out) {
  out.gaps = std::exchange(records_.gaps, {});
  out.stops = std::exchange(records_.stops, {});
  out.freezes = std::exchange(records_.freezes, {});
  out.lossyCells = lossyCells_;
  out.firstPictureUs = firstPicture_;
}

}  // namespace quennix
