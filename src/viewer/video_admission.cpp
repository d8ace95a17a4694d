/*
 * Decide and Admit share one waiting flag, the list of held long-term references and the queue of
 * units not yet reported decoded. Decide settles the flag but records nothing. Admit does the
 * recording, so it belongs after a Decide that admitted the frame, with the same flags.
 */
#include "viewer/video_admission.h"

#include <algorithm>

#include "core/wire/fragment_header.h"

namespace quennix {

VideoAdmission::Decision VideoAdmission::Decide(uint8_t flags, uint32_t ltrReference, bool previousMissing) {
  Decision d;
  const bool idr = (flags & FragmentHeader::kIdr) != 0;
  const bool recovery = (flags & FragmentHeader::kLtrRecovery) != 0 && !idr;
  if (recovery) {
    if (std::find(ltrFrames_.begin(), ltrFrames_.end(), ltrReference) != ltrFrames_.end()) {
      waitingForIdr_ = false;
      d.chainRestored = true;
    } else {
      d.refUnknown = true;
    }
  }
  // The assembler leaves previousMissing false on recovery frames, so a chain restored above is
  // not broken again here.
  if (idr) {
    waitingForIdr_ = false;
  } else if (previousMissing || d.refUnknown) {
    waitingForIdr_ = true;
  }
  d.admit = !waitingForIdr_;
  return d;
}

void VideoAdmission::Admit(uint8_t flags, PendingVideoFrame pending) {
  const uint32_t frameNumber = pending.frameNumber;
  pending_.push_back(std::move(pending));
  while (pending_.size() > kMaxPending) pending_.pop_front();
  // Cleared before the push below, so an IDR frame that is itself a long-term reference stays
  // listed.
  if (flags & FragmentHeader::kIdr) ltrFrames_.clear();
  if (flags & FragmentHeader::kLongTermReference) {
    ltrFrames_.push_back(frameNumber);
    while (ltrFrames_.size() > kMaxLtrFrames) ltrFrames_.pop_front();
  }
}

void VideoAdmission::Break() {
  waitingForIdr_ = true;
  ltrFrames_.clear();
  pending_.clear();
}

std::deque<PendingVideoFrame> VideoAdmission::TakeDecoded(uint32_t frameNumber) {
  std::deque<PendingVideoFrame> taken;
  const auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const PendingVideoFrame& p) { return p.frameNumber == frameNumber; });
  if (it == pending_.end()) return taken;
  // Entries ahead of the match go too: with 5, 6, 7 pending, asking for 6 returns 5 and 6.
  taken.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(it + 1));
  pending_.erase(pending_.begin(), it + 1);
  return taken;
}

}  // namespace quennix
