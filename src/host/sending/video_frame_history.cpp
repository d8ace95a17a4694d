/*
 * Scans the sent-frame records linearly, with the oldest at index 0.
 */
#include "host/sending/video_frame_history.h"

namespace quennix {

ptrdiff_t VideoFrameHistory::FindNewest(uint32_t frameNumber) const {
  for (size_t i = records_.size(); i-- > 0;) {
    if (records_[i].frameNumber == frameNumber) return static_cast<ptrdiff_t>(i);
  }
  return kNotFound;
}

bool VideoFrameHistory::NewerKeyFrame(size_t index) const {
  // Starting at index + 1 leaves out the record itself, so the newest record yields false.
  for (size_t i = index + 1; i < records_.size(); ++i) {
    if (records_[i].keyFrame) return true;
  }
  return false;
}

}  // namespace quennix
