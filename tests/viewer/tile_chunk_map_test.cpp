/*
 * Exercises the map that gathers the pieces of a split tile cell until its payload can be joined.
 * Each piece goes in through Add, which answers Stored, Duplicate, Mismatch or Complete and fills
 * the caller's JoinedCell on completion. Cells that never finish leave through Prune or the limit
 * of 256 entries. Times are plain microsecond arguments, so no real clock is involved.
 */
#include "viewer/tile_chunk_map.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

TileBundlePiece Piece(uint16_t cell, uint16_t index, uint16_t count, const Bytes& bytes, uint8_t mode = 2) {
  TileBundlePiece p;
  p.cellId = cell;
  p.mode = mode;
  p.index = index;
  p.count = count;
  p.bytes = bytes;
  return p;
}

TEST(TileChunkMapTest, PiecesJoinInIndexOrderWhateverTheArrivalOrder) {
  TileChunkMap map;
  JoinedCell cell;
  const Bytes a{1, 2}, b{3}, c{4, 5, 6};
  // A piece's sequence number minus its index must give the same first number for the whole cell:
  // 12 - 2 and 10 - 0 both give 10, while piece 1 sent as 12 gives 11 and is refused.
  EXPECT_EQ(map.Add(12, 7, Piece(3, 2, 3, c), 0, cell), TileChunkMap::Result::Stored);
  EXPECT_EQ(map.Add(10, 7, Piece(3, 0, 3, a), 0, cell), TileChunkMap::Result::Stored);
  EXPECT_EQ(map.Add(10, 7, Piece(3, 0, 3, a), 0, cell), TileChunkMap::Result::Duplicate);
  EXPECT_EQ(map.Add(11, 7, Piece(3, 1, 3, b, 1), 0, cell), TileChunkMap::Result::Mismatch) << "another mode";
  EXPECT_EQ(map.Add(12, 7, Piece(3, 1, 3, b), 0, cell), TileChunkMap::Result::Mismatch) << "another first seq";
  EXPECT_EQ(map.Size(), 1u) << "a contradicting piece leaves the entry";
  EXPECT_EQ(map.Add(11, 7, Piece(3, 1, 3, b), 0, cell), TileChunkMap::Result::Complete);
  EXPECT_EQ(cell.payload, (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cell.firstSeq, 10u);
  EXPECT_EQ(map.Size(), 0u);
}

TEST(TileChunkMapTest, UnfinishedCellsAreForgottenAfterTwoSecondsOrBeyond256) {
  TileChunkMap map;
  JoinedCell cell;
  const Bytes piece{1};
  map.Add(1, 1, Piece(0, 0, 2, piece), 1000000, cell);
  map.Prune(3000000);
  EXPECT_EQ(map.Size(), 1u) << "exactly 2 s is not yet more than 2 s";
  map.Prune(3000001);
  EXPECT_EQ(map.Size(), 0u);

  // Cell 0 is stored under seq 100. Its second piece, seq 101 with index 1, would therefore
  // complete it if it were still held, so the answer Stored proves that it was evicted.
  for (uint32_t i = 0; i < 257; ++i)
    map.Add(100 + i, 2, Piece(static_cast<uint16_t>(i), 0, 2, piece), 5000000 + i, cell);
  EXPECT_EQ(map.Size(), 256u);
  // The oldest (cell 0) went first: its second piece now starts a new entry.
  EXPECT_EQ(map.Add(101, 2, Piece(0, 1, 2, piece), 6000000, cell), TileChunkMap::Result::Stored);
}

}  // namespace
}  // namespace quennix
