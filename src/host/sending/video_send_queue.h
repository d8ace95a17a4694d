#pragma once
// The FIFO of video messages waiting for the pacer: fragments and parity appended by the video
// layer, retransmissions appended by the loss handling, drained onto "video" by PacerDrain while
// the pacing budget allows. The capture loop also reads it: a non-empty queue paces the pass, and
// the oldest entry's seq starts and ends bandwidth probes. Capture thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "core/wire/byte_writer.h"

namespace quennix {

struct SendQueueEntry {
  std::shared_ptr<Bytes> bytes;  // the complete framed message, shared with the frame history
  uint32_t seq = 0;
  bool parity = false;
};

class VideoSendQueue {
 public:
  void Push(SendQueueEntry entry) { entries_.push_back(std::move(entry)); }
  const SendQueueEntry& Front() const { return entries_.front(); }
  void PopFront() { entries_.pop_front(); }
  void Clear() { entries_.clear(); }
  // The seq of the oldest entry, if any.
  std::optional<uint32_t> OldestSeq() const;

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::deque<SendQueueEntry>& entries() const { return entries_; }

 private:
  std::deque<SendQueueEntry> entries_;
};

}  // namespace quennix
