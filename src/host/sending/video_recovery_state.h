#pragma once
// The video layer's recovery state: its two long-term-reference slots, the frame a recovery frame
// must reference, and whether a recovery (LTR recovery frame or IDR) is due. Written by the loss
// handling and the capture loop's key-frame request step, read by the video layer. Capture thread only.
#include <array>
#include <cstdint>

namespace quennix {

struct LtrSlot {
  uint32_t frameNumber = 0;
  bool valid = false;
  bool acknowledged = false;
};

struct VideoRecoveryState {
  std::array<LtrSlot, 2> ltr{};
  bool referenceValid = false;
  uint32_t referenceFrame = 0;
  // Set at creation: the first video frame is a recovery frame.
  bool recoveryPending = true;
  bool forceIdr = true;

  // The recovery reference becomes frame unless a valid one is already older.
  void ReferenceAtMost(uint32_t frame);
  // Clears each valid slot whose frame is at or after frame (signed 32-bit difference).
  void ClearLtrFrom(uint32_t frame);
  // Marks acknowledged each valid slot holding frame.
  void AcknowledgeLtr(uint32_t frame);
};

}  // namespace quennix
