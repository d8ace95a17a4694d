/*
 * Checks how encoded cells become numbered messages: small cells share bundles, large ones are cut
 * into pieces, and a group's parity messages follow its data. PacketizeTiles advances the caller's
 * seq by one per message and can reserve cache slots when it is given a cache.
 * CountCellsWithinBudget estimates beforehand how many cells a byte budget covers, so its sizes
 * for bundles, pieces and parity must stay in step with what PacketizeTiles makes. The Cells
 * helper lends its payload buffers to the packetizer and has to outlive the call.
 */
#include "host/sending/tile_packetizer.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/caches/host_cell_cache.h"
#include "core/fec/reed_solomon.h"
#include "core/wire/tile_messages.h"
#include "host/sending/fec_policy.h"

namespace quennix {
namespace {

constexpr uint16_t kNoParity = 0;

// Owns the payloads the cells borrow.
struct Cells {
  // A deque leaves its elements in place as it grows at the end, so the data pointers kept in the
  // list stay valid.
  std::deque<Bytes> payloads;
  std::vector<PacketizerCell> list;

  // An id of ~0u stands for the cell's position in the list.
  void Add(size_t size, bool cacheable = false, uint8_t mode = 2, uint32_t id = ~0u) {
    Bytes& p = payloads.emplace_back(size);
    // The pattern also depends on the cell's position, so neighbouring payloads of equal size
    // differ and a mix-up between them shows.
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + list.size());
    PacketizerCell cell;
    cell.cellId = id == ~0u ? static_cast<uint32_t>(list.size()) : id;
    cell.hash = 0x1000 + list.size();
    cell.mode = mode;
    cell.cacheable = cacheable;
    cell.data = p.data();
    cell.size = size;
    list.push_back(cell);
  }
};

// Byte 13 holds the kind and is the last of the 14 bytes before the body.
TileBundleKind KindOf(const OutgoingMessage& m) { return static_cast<TileBundleKind>(m.bytes[13]); }
std::span<const uint8_t> BodyOf(const OutgoingMessage& m) { return std::span(m.bytes).subspan(14); }

TEST(TilePacketizerTest, BundleAndPieceSplits) {
  struct Case {
    const char* what;
    size_t payload;
    bool cacheable;
    bool cache;
    std::vector<size_t> pieces;  // empty: one kind-0 bundle
  };
  // A body holds at most 1076 bytes. A bundle spends 1 byte on the entry count and 6 on an entry,
  // so 1 + 6 + 1069 just fits; an entry with a cache slot needs 2 more. A piece spends 8, which
  // leaves 1068 for the payload, or 1066 when the cell is cacheable and a cache is given.
  const Case cases[] = {
      {"1069 bytes fill a bundle alone", 1069, false, false, {}},
      {"1070 bytes become two pieces", 1070, false, false, {1068, 2}},
      {"cacheable 1068 with a cache: two pieces of 1066", 1068, true, true, {1066, 2}},
      {"cacheable 1067 with a cache fits (1067 + 9 = 1076)", 1067, true, true, {}},
      {"cacheable without a cache uses plain limits", 1069, true, false, {}},
      {"3 x 1068 exactly", 3 * 1068, false, false, {1068, 1068, 1068}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cells cells;
    cells.Add(c.payload, c.cacheable);
    HostCellCache cache;
    TilePacketizer packetizer;
    uint32_t seq = 50;
    const PacketizedTiles out =
        packetizer.PacketizeTiles(cells.list, 9, TilePacketizer::kUnlimited, seq, c.cache ? &cache : nullptr, kNoParity);
    EXPECT_EQ(out.cellsPacked, 1u);
    if (c.pieces.empty()) {
      ASSERT_EQ(out.messages.size(), 1u);
      EXPECT_EQ(KindOf(out.messages[0]), TileBundleKind::Cells);
      EXPECT_LE(out.messages[0].bytes.size(), kMaxTileBundleMessage);
      auto entries = ParseTileBundleBody(BodyOf(out.messages[0]));
      ASSERT_TRUE(entries.has_value());
      ASSERT_EQ(entries->size(), 1u);
      EXPECT_TRUE(std::equal((*entries)[0].payload.begin(), (*entries)[0].payload.end(), cells.payloads[0].begin()));
      continue;
    }
    ASSERT_EQ(out.messages.size(), c.pieces.size());
    Bytes joined;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const OutgoingMessage& m = out.messages[i];
      EXPECT_TRUE(m.piece);
      EXPECT_EQ(m.seq, 50 + i);
      // The pieces all carry the first piece's seq here, which ties them to one cell even though
      // each has a seq of its own.
      EXPECT_EQ(m.carrierSeq, 50u);
      EXPECT_LE(m.bytes.size(), kMaxTileBundleMessage);
      auto piece = ParseTileBundlePiece(BodyOf(m), 100);
      ASSERT_TRUE(piece.has_value());
      EXPECT_EQ(piece->index, i);
      EXPECT_EQ(piece->count, c.pieces.size());
      EXPECT_EQ(piece->bytes.size(), c.pieces[i]);
      // The rows that reach this line with a cache are also cacheable, so looking at the cache
      // alone is enough.
      EXPECT_EQ(piece->flags, c.cache ? TileHeader::kStoreInCache : 0);
      joined.insert(joined.end(), piece->bytes.begin(), piece->bytes.end());
    }
    EXPECT_EQ(joined, cells.payloads[0]);
    EXPECT_EQ(seq, 50 + c.pieces.size());
  }
}

TEST(TilePacketizerTest, SolidCellsCloseABundleAt119Entries) {
  Cells cells;
  // An entry with 3 payload bytes takes 9. A body with 119 of them is 1 + 1071 = 1072 bytes, and
  // one more would make 1081, over the limit of 1076.
  for (int i = 0; i < 120; ++i) cells.Add(3, false, 0);
  TilePacketizer packetizer;
  uint32_t seq = 1;
  const PacketizedTiles out = packetizer.PacketizeTiles(cells.list, 1, TilePacketizer::kUnlimited, seq, nullptr, 0);
  ASSERT_EQ(out.messages.size(), 2u);
  EXPECT_EQ(BodyOf(out.messages[0]).size(), 1 + 119 * 9u);
  EXPECT_EQ(out.messages[0].cellIds.size(), 119u);
  EXPECT_EQ(out.messages[1].cellIds, std::vector<int32_t>{119});
}

TEST(TilePacketizerTest, CacheSlotsAndReferences) {
  Cells cells;
  cells.Add(200, true);             // stored
  cells.Add(4, false, 4);           // a cache reference
  cells.Add(70 * 1066, true);       // too many pieces for a slot
  HostCellCache cache;
  TilePacketizer packetizer;
  uint32_t seq = 10;
  const PacketizedTiles out = packetizer.PacketizeTiles(cells.list, 3, TilePacketizer::kUnlimited, seq, &cache, 0);
  EXPECT_EQ(out.cacheReferences, 1u);
  // The stored cell and the cache reference share one bundle; the third cell adds 70 pieces.
  ASSERT_EQ(out.messages.size(), 1u + 70u);
  auto entries = ParseTileBundleBody(BodyOf(out.messages[0]));
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].flags, TileHeader::kStoreInCache);
  // Packetizing only reserves the slot. It stays Pending here because nothing has been sent.
  EXPECT_EQ(cache.State((*entries)[0].slot), CacheSlotState::Pending);
  EXPECT_EQ((*entries)[1].flags, 0);
  // Read raw: readers accept at most 64 pieces, which real cells (at most 16 KB) never exceed.
  const auto body = BodyOf(out.messages[1]);
  EXPECT_EQ(body[3], 0);                       // flags: no slot
  EXPECT_EQ(body[6] | (body[7] << 8), 70);     // count
  EXPECT_EQ(body.size(), 8u + 1066u);          // still the cacheable piece size
}

TEST(TilePacketizerTest, ParityGroups) {
  struct Case {
    const char* what;
    size_t messages;
    uint16_t ratio;
    std::vector<size_t> groups;  // data messages per group
  };
  // The high byte of a ratio is the number of parity messages and the low byte the data messages
  // per group, so 0x306 is 3 per 6. A short last group may still get parity: two bundles are
  // enough at 1 per 4 but not at 1 per 3, and four are enough at 3 per 6. 0x004 has a parity count
  // of 0, so no group is made.
  const Case cases[] = {
      {"one bundle, ratio 1 per 3: too few", 1, 0x103, {}},
      {"two bundles, ratio 1 per 3: too few", 2, 0x103, {}},
      {"three bundles, ratio 1 per 3", 3, 0x103, {3}},
      {"ten bundles, ratio 1 per 4", 10, 0x104, {4, 4, 2}},
      {"nine bundles, ratio 1 per 4: a lone last bundle gets none", 9, 0x104, {4, 4}},
      {"four bundles, 3 per 6", 4, 0x306, {4}},
      {"unusable ratio", 10, 0x004, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cells cells;
    // Two cells of 800 bytes or more do not fit in one 1076-byte body, so the number of cells is
    // also the number of data messages.
    for (size_t i = 0; i < c.messages; ++i) cells.Add(800 + 10 * i);  // one bundle each
    TilePacketizer packetizer;
    uint32_t seq = 100;
    const PacketizedTiles out = packetizer.PacketizeTiles(cells.list, 7, TilePacketizer::kUnlimited, seq, nullptr, c.ratio);
    const size_t m = FecParityCount(c.ratio);
    const size_t parityTotal = m * c.groups.size();
    ASSERT_EQ(out.messages.size(), c.messages + parityTotal);
    ASSERT_EQ(out.groups.size(), c.groups.size());
    // Each group's parity follows its data at once, in sending order and in sequence.
    uint32_t dataSeq = 100;
    // Ten bundles at 1 per 4 give data 100 to 103 with parity 104, data 105 to 108 with parity
    // 109, then data 110 and 111 with parity 112.
    for (size_t gi = 0; gi < c.groups.size(); ++gi) {
      const TileFecGroup& g = out.groups[gi];
      EXPECT_EQ(g.firstDataSeq, dataSeq);
      EXPECT_EQ(g.firstParitySeq, dataSeq + c.groups[gi]);
      EXPECT_EQ(g.dataCount, c.groups[gi]);
      EXPECT_EQ(g.parityCount, m);
      EXPECT_EQ(g.tileFrame, 7u);
      dataSeq += static_cast<uint32_t>(c.groups[gi] + m);
    }
    for (size_t i = 0; i < out.messages.size(); ++i) EXPECT_EQ(out.messages[i].seq, 100 + i);
    EXPECT_EQ(seq, 100 + out.messages.size());
  }
}

TEST(TilePacketizerTest, ParityRebuildsALostBundle) {
  Cells cells;
  cells.Add(500);
  cells.Add(1000);
  cells.Add(120);
  TilePacketizer packetizer;
  uint32_t seq = 1;
  const PacketizedTiles out = packetizer.PacketizeTiles(cells.list, 2, TilePacketizer::kUnlimited, seq, nullptr, 0x103);
  ASSERT_EQ(out.messages.size(), 4u);
  const OutgoingMessage& parityMessage = out.messages[3];
  ASSERT_TRUE(parityMessage.parity);
  auto parity = ParseTileBundleParity(BodyOf(parityMessage));
  ASSERT_TRUE(parity.has_value());
  EXPECT_EQ(parity->firstSeq, 1u);
  EXPECT_EQ(parity->groupSize, 3);
  // A shard is 2 bytes longer than what follows a message's first 13 bytes. The largest message
  // here is 14 + 1 + 6 + 1000 = 1021 bytes, which gives a shard of 1010.
  EXPECT_EQ(parity->shard.size(), 2 + out.messages[1].bytes.size() - 13);  // the largest of the three
  EXPECT_LE(parityMessage.bytes.size(), kMaxTileParityMessage);

  // Lose the middle bundle and rebuild it from the other two and the parity.
  const size_t length = parity->shard.size();
  // The empty shard marks the lost message, and Decode fills it in place. The others are made with
  // the parity's length because Reed-Solomon needs shards of equal size.
  std::vector<ReedSolomon::Shard> data = {MakeTileDataShard(out.messages[0].bytes, length), {},
                                          MakeTileDataShard(out.messages[2].bytes, length)};
  std::vector<ReedSolomon::Shard> shards = {ReedSolomon::Shard(parity->shard.begin(), parity->shard.end())};
  ASSERT_TRUE(ReedSolomon::Decode(data, shards, length));
  // The first 13 bytes of a message are not in its shard, so this restores the kind and the body
  // but not the seq. That follows from the position in the group: firstSeq 1 plus index 1 is seq
  // 2.
  EXPECT_EQ(data[1], MakeTileDataShard(out.messages[1].bytes, length));
}

TEST(TilePacketizerTest, LonePieceGroupGetsParity) {
  Cells cells;
  // At 1 per 1 the order is piece, parity, piece, parity. A group of one piece is protected, while
  // a lone last bundle in ParityGroups gets nothing.
  cells.Add(1500);  // two pieces
  TilePacketizer packetizer;
  uint32_t seq = 1;
  const PacketizedTiles out = packetizer.PacketizeTiles(cells.list, 2, TilePacketizer::kUnlimited, seq, nullptr, 0x101);
  // Groups of one piece each still get their parity message.
  ASSERT_EQ(out.groups.size(), 2u);
  EXPECT_EQ(out.messages.size(), 4u);
}

TEST(TilePacketizerTest, CountCellsWithinBudget) {
  struct Case {
    const char* what;
    std::vector<size_t> payloads;
    uint64_t budget;
    uint16_t ratio;
    uint32_t count;
  };
  // In the last two rows the large cell alone reaches 2044, so one cell is taken. With a budget of
  // 2166 the total is 2044 after the first cell and 2044 + 121 = 2165 after the second, still one
  // byte short, so the third is taken too.
  const Case cases[] = {
      {"empty list", {}, 1000, 0, 0},
      {"zero budget", {100}, 0, 0, 0},
      // 100 + 6 + 15 = 121: the test comes before each cell, so the second one crosses the budget.
      {"the last cell may cross", {100, 100, 100}, 122, 0, 2},
      {"exact budget stops", {100, 100}, 121, 0, 1},
      // One bundle and no piece gets no parity, so it costs what it carries.
      {"a lone bundle sends no parity", {100, 100}, 122, 0x104, 2},
      // Four bundles of 1021 bytes: their parity (1031 bytes) goes out after the fourth, and
      // counts when the fourth is taken: 4 x 1021 + 1031 = 5115.
      {"parity as sent", {1000, 1000, 1000, 1000, 100}, 4 * 1021 + 1031, 0x104, 4},
      {"parity as sent, one more byte", {1000, 1000, 1000, 1000, 100}, 4 * 1021 + 1032, 0x104, 5},
      // A large cell: 2000 + 2 x 22 = 2044, and it ends the bundle being estimated.
      {"large cell", {2000, 100}, 2044, 0, 1},
      {"large cell then a new bundle", {2000, 100, 100}, 2045 + 121, 0, 3},
  };
  for (const Case& c : cases) {
    Cells cells;
    for (size_t p : c.payloads) cells.Add(p);
    EXPECT_EQ(TilePacketizer::CountCellsWithinBudget(cells.list, c.budget, c.ratio), c.count) << c.what;
  }
}

// The count follows the bytes the pass really makes, parity included: the cells before the last
// one taken stay below the budget, and one more cell would have reached it.
TEST(TilePacketizerTest, CountFollowsTheBytesThePassMakes) {
  struct Mix {
    const char* what;
    std::vector<size_t> payloads;  // repeated to fill the list
  };
  const Mix mixes[] = {
      {"solid cells", {3}},
      {"text cells", {180, 420, 95, 610}},
      {"cells near the bundle limit", {1000, 700, 1069}},
      {"large cells in pieces", {2500, 4100, 1500}},
      {"mixed", {3, 2500, 300, 9000, 60, 1070, 800}},
  };
  const uint16_t ratios[] = {kNoParity, 0x10A, 0x108, 0x104, 0x103, 0x20C, 0x308, 0x306, 0x101};
  // Packs the first n cells for real and adds up the message sizes. No cell is cacheable and no
  // cache is passed, so slot bytes play no part in the comparison. An n of 0 gives 0 bytes.
  const auto bytesOf = [](const Cells& cells, size_t n, uint16_t ratio) {
    TilePacketizer packetizer;
    uint32_t seq = 1;
    const std::span<const PacketizerCell> first(cells.list.data(), n);
    uint64_t bytes = 0;
    for (const OutgoingMessage& m : packetizer.PacketizeTiles(first, 1, TilePacketizer::kUnlimited, seq, nullptr, ratio).messages) {
      bytes += m.bytes.size();
    }
    return bytes;
  };
  for (const Mix& mix : mixes) {
    Cells cells;
    for (size_t i = 0; i < 60; ++i) cells.Add(mix.payloads[i % mix.payloads.size()]);
    for (const uint16_t ratio : ratios) {
      // The budget grows by about half each time, 500, 827, 1317 and so on, so the cut falls at
      // many different places within bundles, pieces and parity groups.
      for (uint64_t budget = 500; budget < 90000; budget = budget * 3 / 2 + 77) {
        SCOPED_TRACE(std::string(mix.what) + ", ratio " + std::to_string(ratio) + ", budget " + std::to_string(budget));
        const uint32_t n = TilePacketizer::CountCellsWithinBudget(cells.list, budget, ratio);
        // A count of 0 has to stop the test here, because n - 1 below would wrap to a huge number.
        ASSERT_GE(n, 1u);
        EXPECT_LT(bytesOf(cells, n - 1, ratio), budget);
        // If the budget covers the whole list, the total may stay below it, so the check applies
        // only when cells were left out.
        if (n < cells.list.size()) {
          EXPECT_GE(bytesOf(cells, n, ratio), budget);
        }
      }
    }
  }
}

TEST(TilePacketizerTest, CountIsCappedAt65535) {
  Cells cells;
  // The cells are empty and share id 0, and the budget has no limit, so nothing but the cap can
  // end the count. 65535 is the largest 16-bit value.
  for (int i = 0; i < 70000; ++i) cells.Add(0, false, 0, 0);
  EXPECT_EQ(TilePacketizer::CountCellsWithinBudget(cells.list, TilePacketizer::kUnlimited, 0), 65535u);
}

TEST(TilePacketizerTest, NothingPackedUsesNoSequenceNumber) {
  Cells cells;
  cells.Add(100);
  TilePacketizer packetizer;
  uint32_t seq = 5;
  // A budget of 0 takes no cell, and the parity ratio adds no message of its own when there is no
  // data. The caller's seq must stay as it was, or the numbering would have a gap that no message
  // fills.
  const PacketizedTiles out = packetizer.PacketizeTiles(cells.list, 2, 0, seq, nullptr, 0x103);
  EXPECT_TRUE(out.messages.empty());
  EXPECT_EQ(seq, 5u);
}

}  // namespace
}  // namespace quennix
