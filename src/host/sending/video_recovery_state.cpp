/*
 * Updates the recovery reference and the slots by frame number, ordering frames by signed
 * difference so that 32-bit wraparound is tolerated.
 */
#include "host/sending/video_recovery_state.h"

namespace quennix {

void VideoRecoveryState::ReferenceAtMost(uint32_t frame) {
  // With a valid reference of 50, frame 40 lowers it to 40 and frame 60 leaves it.
  if (!referenceValid || static_cast<int32_t>(referenceFrame - frame) > 0) referenceFrame = frame;
  referenceValid = true;
}

void VideoRecoveryState::ClearLtrFrom(uint32_t frame) {
  for (LtrSlot& slot : ltr) {
    if (slot.valid && static_cast<int32_t>(slot.frameNumber - frame) >= 0) slot = LtrSlot{};
  }
}

void VideoRecoveryState::AcknowledgeLtr(uint32_t frame) {
  for (LtrSlot& slot : ltr) {
    if (slot.valid && slot.frameNumber == frame) slot.acknowledged = true;
  }
}

}  // namespace quennix
