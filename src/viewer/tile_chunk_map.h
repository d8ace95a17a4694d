#pragma once
// Cells too large for one bundle arrive in pieces; this holds the pieces of each cell until all
// are in. Entries that never complete are forgotten after 2 s, and at most 256 are pending.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/tile_messages.h"

namespace quennix {

struct PieceEntry {
  uint32_t frameNumber = 0;
  uint16_t cellId = 0;
  uint8_t mode = 0;
  uint8_t flags = 0;
  uint16_t slot = 0;
  uint32_t firstSeq = 0;  // seq minus piece index, the same for every piece of the cell
  uint16_t pieceCount = 0;
  uint16_t received = 0;
  uint64_t firstPieceUs = 0;
  std::vector<Bytes> pieces;  // empty until received
};

// A cell whose pieces are all in.
struct JoinedCell {
  uint16_t cellId = 0;
  uint8_t mode = 0;
  uint8_t flags = 0;
  uint16_t slot = 0;
  uint32_t firstSeq = 0;
  Bytes payload;
};

class TileChunkMap {
 public:
  static constexpr uint64_t kExpiryUs = 2000000;
  static constexpr size_t kMaxEntries = 256;

  enum class Result { Stored, Duplicate, Mismatch, Complete };

  // Files one piece carried under seq. Complete hands the joined cell out and forgets the entry;
  // Mismatch means the piece contradicts the earlier pieces of its cell (the entry stays).
  Result Add(uint32_t seq, uint32_t frameNumber, const TileBundlePiece& piece, uint64_t nowUs, JoinedCell& out);

  void Prune(uint64_t nowUs);
  size_t Size() const { return entries_.size(); }

  static uint64_t Key(uint16_t cellId, uint32_t frameNumber) {
    return uint64_t{cellId} | (uint64_t{frameNumber} << 16);
  }

 private:
  std::unordered_map<uint64_t, PieceEntry> entries_;
};

}  // namespace quennix
