#pragma once
// The moves sent with each FrameHeader, by its transport sequence number, so that the moves of a
// lost frame can be turned back into dirty cells. Keeps the 512 newest entries.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/wire/move_rect.h"

namespace quennix {

class MoveRectHistory {
 public:
  static constexpr size_t kMaxEntries = 512;

  struct Entry {
    uint32_t seq = 0;
    std::vector<MoveRect> moves;
  };

  // An empty list is ignored.
  void Push(uint32_t seq, const std::vector<MoveRect>& moves);
  // Takes out every entry with seq at or after (numbers wrap) the given one (newest first, stopping at the first
  // older one) and appends its moves to out.
  void CollectSince(uint32_t seq, std::vector<MoveRect>& out);

  uint32_t maxSeq() const { return maxSeq_; }
  // The newest seq that carried moves; none before the first.
  std::optional<uint32_t> NewestSeq() const { return newest_ ? std::optional<uint32_t>(maxSeq_) : std::nullopt; }
  size_t size() const { return entries_.size(); }
  const std::deque<Entry>& entries() const { return entries_; }

 private:
  std::deque<Entry> entries_;
  uint32_t maxSeq_ = 0;
  bool newest_ = false;
};

}  // namespace quennix
