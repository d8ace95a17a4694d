/*
 * Reads the front entry's seq, or nullopt when nothing waits.
 */
#include "host/sending/video_send_queue.h"

namespace quennix {

std::optional<uint32_t> VideoSendQueue::OldestSeq() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.front().seq;
}

}  // namespace quennix
