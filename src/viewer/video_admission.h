#pragma once
// Which assembled video frames may go to the H.264 decoder. After a loss the decoder must not see
// the frames that follow until one starts a clean chain: an IDR frame, or a recovery frame
// predicted from a long-term reference that the decoder is known to hold.
#include <cstdint>
#include <deque>
#include <optional>

#include "core/wire/cell_bitmap.h"

namespace quennix {

// A unit handed to the decoder whose picture has not been reported yet.
struct PendingVideoFrame {
  uint32_t frameNumber = 0;
  uint32_t tileStamp = 0;  // the last tile frame before the video frame was captured
  uint64_t captureUs = 0;
  CellBitmap cells;  // the cells the frame covers, cols x rows bits
};

class VideoAdmission {
 public:
  static constexpr size_t kMaxLtrFrames = 8;
  static constexpr size_t kMaxPending = 64;

  struct Decision {
    bool admit = false;
    bool chainRestored = false;  // a recovery frame from a held long-term reference
    bool refUnknown = false;     // a recovery frame whose reference is not held
  };

  // Updates the waiting state for one frame and says whether it may be decoded.
  Decision Decide(uint8_t flags, uint32_t ltrReference, bool previousMissing);

  // Records a frame that is handed to the decoder.
  void Admit(uint8_t flags, PendingVideoFrame pending);

  // Frames were lost before decoding: wait for a clean start. The long-term references the
  // decoder holds stay valid.
  void Wait() { waitingForIdr_ = true; }

  // The decoder failed: wait for a clean start and forget what the decoder held.
  void Break();

  // Removes the pending entries up to and including the oldest one of frameNumber and returns
  // them, oldest first; empty when no entry has that number.
  std::deque<PendingVideoFrame> TakeDecoded(uint32_t frameNumber);

  bool WaitingForIdr() const { return waitingForIdr_; }
  const std::deque<uint32_t>& LtrFrames() const { return ltrFrames_; }
  size_t PendingCount() const { return pending_.size(); }

 private:
  bool waitingForIdr_ = false;
  std::deque<uint32_t> ltrFrames_;
  std::deque<PendingVideoFrame> pending_;
};

}  // namespace quennix
