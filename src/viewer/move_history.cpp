#include "viewer/move_history.h"

#include "core/feedback/sequence_number.h"

namespace quennix {
namespace {

// Half-open rectangles; sharing only an edge is no overlap. 64-bit ends cannot wrap.
bool Overlaps(uint64_t ax, uint64_t ay, uint64_t aw, uint64_t ah, uint64_t bx, uint64_t by, uint64_t bw, uint64_t bh) {
  return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

}  // namespace

void MoveHistory::Record(uint32_t frameNumber, const std::vector<MoveRect>& moves) {
  if (moves.empty()) return;
  entries_.push_back({frameNumber, moves});
  if (entries_.size() > kMaxEntries) {
    floor_ = entries_.front().frameNumber;
    forgotten_ = true;
    entries_.pop_front();
  }
}

bool MoveHistory::IsLateTileSafe(uint32_t frameNumber, uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
  // The moves that followed a frame older than the floor are no longer known.
  if (forgotten_ && SeqBefore(frameNumber, floor_)) return false;
  for (const Entry& e : entries_) {
    if (!SeqAfter(e.frameNumber, frameNumber)) continue;  // a frame's own moves came before its tiles
    for (const MoveRect& m : e.moves) {
      if (Overlaps(x, y, w, h, m.srcX, m.srcY, m.width, m.height)) return false;
      if (Overlaps(x, y, w, h, m.dstX, m.dstY, m.width, m.height)) return false;
    }
  }
  return true;
}

}  // namespace quennix
