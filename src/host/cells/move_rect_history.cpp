/*
 * Stores sent moves in push order, oldest at the front, and hands them back from the newest end.
 */
#include "host/cells/move_rect_history.h"

#include <algorithm>

#include "core/feedback/sequence_number.h"

namespace quennix {

void MoveRectHistory::Push(uint32_t seq, const std::vector<MoveRect>& moves) {
  if (moves.empty()) return;
  maxSeq_ = newest_ ? SeqNewer(seq, maxSeq_) : seq;
  newest_ = true;
  entries_.push_back({seq, moves});
  while (entries_.size() > kMaxEntries) entries_.pop_front();
}

// Entries are removed as they are collected, so their moves are returned once. Within an entry the
// moves keep their order.
void MoveRectHistory::CollectSince(uint32_t seq, std::vector<MoveRect>& out) {
  while (!entries_.empty() && !SeqBefore(entries_.back().seq, seq)) {
    const Entry& e = entries_.back();
    out.insert(out.end(), e.moves.begin(), e.moves.end());
    entries_.pop_back();
  }
}

}  // namespace quennix
