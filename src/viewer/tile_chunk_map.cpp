/*
 * Collects the pieces of a cell under a key of cell id and frame number and joins them in index
 * order, whatever order they arrive in. The first piece to arrive fixes the fields that later ones
 * must match, and the last one hands out the payload and removes the entry.
 */
#include "viewer/tile_chunk_map.h"

#include <algorithm>

namespace quennix {

TileChunkMap::Result TileChunkMap::Add(uint32_t seq, uint32_t frameNumber, const TileBundlePiece& piece, uint64_t nowUs,
                                       JoinedCell& out) {
  const uint64_t key = Key(piece.cellId, frameNumber);
  // Piece 2 under seq 1002 gives 1000, as does piece 0 under 1000; unsigned subtraction keeps this
  // true across the wrap.
  const uint32_t firstSeq = seq - piece.index;
  auto [it, created] = entries_.try_emplace(key);
  PieceEntry& e = it->second;
  if (created) {
    e.frameNumber = frameNumber;
    e.cellId = piece.cellId;
    e.mode = piece.mode;
    e.flags = piece.flags;
    e.slot = piece.slot;
    e.firstSeq = firstSeq;
    e.pieceCount = piece.count;
    e.firstPieceUs = nowUs;
    e.pieces.assign(piece.count, Bytes());
  }
  if (e.pieceCount != piece.count || e.mode != piece.mode || e.flags != piece.flags || e.slot != piece.slot ||
      e.firstSeq != firstSeq)
    return Result::Mismatch;
  Bytes& slot = e.pieces[piece.index];
  if (!slot.empty()) return Result::Duplicate;
  slot.assign(piece.bytes.begin(), piece.bytes.end());
  ++e.received;
  if (e.received < e.pieceCount) {
    // Pruning may erase this very entry, so e must not be used afterwards.
    Prune(nowUs);
    return Result::Stored;
  }
  out = {e.cellId, e.mode, e.flags, e.slot, e.firstSeq, {}};
  for (const Bytes& p : e.pieces) AppendBytes(out.payload, p);
  entries_.erase(it);
  return Result::Complete;
}

void TileChunkMap::Prune(uint64_t nowUs) {
  std::erase_if(entries_, [&](const auto& kv) {
    // The first test keeps the subtraction from wrapping when nowUs lies before the entry's time.
    return nowUs > kv.second.firstPieceUs && nowUs - kv.second.firstPieceUs > kExpiryUs;
  });
  while (entries_.size() > kMaxEntries) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.firstPieceUs < b.second.firstPieceUs;
    });
    entries_.erase(oldest);
  }
}

}  // namespace quennix
