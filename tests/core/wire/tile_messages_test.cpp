#include "core/wire/tile_messages.h"

#include <gtest/gtest.h>

#include "core/wire/frame_header.h"
#include "core/wire/message_frame.h"

namespace quennix {
namespace {

Bytes Payload(const Bytes& framed) {
  auto frame = ReadViewerFrame(framed);
  EXPECT_TRUE(frame.has_value());
  return frame ? Bytes(frame->payload.begin(), frame->payload.end()) : Bytes{};
}

FrameHeader SampleHeader(size_t moves) {
  FrameHeader h;
  h.seq = 41;
  h.tileFrame = 9;
  h.previousTileFrame = 7;
  h.tileCount = 300;
  h.captureTime = 0x0102030405060708ull;
  for (size_t i = 0; i < moves; ++i)
    h.moves.push_back(MoveRect{static_cast<uint16_t>(i), 2, 3, 4, 64, static_cast<uint16_t>(65535 - i)});
  return h;
}

TEST(FrameHeaderTest, RoundTripAndLayout) {
  const FrameHeader sent = SampleHeader(2);
  Bytes payload;
  sent.Serialize(payload);
  ASSERT_EQ(payload.size(), 24u + 24u);
  EXPECT_EQ(payload[12], 300 & 0xFF);  // tile count at 12
  EXPECT_EQ(payload[14], 0x08);        // capture time at 14
  EXPECT_EQ(payload[22], 2);           // move count at 22
  EXPECT_EQ(payload[24 + 8], 64);      // first move's width
  auto read = FrameHeader::Read(Payload(FrameMessage(MessageType::FrameHeader, payload)));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, sent);
}

TEST(FrameHeaderTest, SizeRules) {
  struct Case {
    const char* what;
    uint16_t n;
    int extra;  // bytes beyond 24 + 12n
    bool ok;
  } cases[] = {
      {"no moves", 0, 0, true},         {"256 moves, 3096 bytes", 256, 0, true}, {"257 moves", 257, 0, false},
      {"one byte short", 2, -1, false}, {"one byte over", 2, 1, false},          {"no moves, one over", 0, 1, false},
  };
  for (const auto& c : cases) {
    Bytes payload;
    SampleHeader(0).Serialize(payload);
    payload[22] = static_cast<uint8_t>(c.n);
    payload[23] = static_cast<uint8_t>(c.n >> 8);
    payload.resize(24 + 12 * size_t{c.n} + c.extra, 0);
    EXPECT_EQ(FrameHeader::Read(payload).has_value(), c.ok) << c.what;
  }
  EXPECT_FALSE(FrameHeader::Read(Bytes(23, 0)));
}

TEST(TileTest, OptionalFieldsFollowFlags) {
  const Bytes cell = {0xC0, 0xFF, 0xEE};
  struct Case {
    uint8_t flags;
    size_t headerSize;
  } cases[] = {{0x00, 12}, {0x02, 20}, {0x04, 14}, {0x06, 22}};
  for (const auto& c : cases) {
    TileHeader h{77, 12, 509, 2, c.flags, 0xDEADBEEFCAFEF00Dull, 4095};
    Bytes payload;
    h.Serialize(payload);
    EXPECT_EQ(payload.size(), c.headerSize);
    EXPECT_EQ(h.SerializedSize(), c.headerSize);
    AppendBytes(payload, cell);
    const Bytes received = Payload(FrameMessage(MessageType::Tile, payload));
    auto read = ReadTile(received, 510);
    ASSERT_TRUE(read) << int{c.flags};
    EXPECT_EQ(read->header.seq, 77u);
    EXPECT_EQ(read->header.cellId, 509);
    EXPECT_EQ(read->header.mode, 2);
    EXPECT_EQ(read->header.slot, (c.flags & 0x04) ? 4095 : 0);
    EXPECT_EQ(Bytes(read->payload.begin(), read->payload.end()), cell);

    // Every announced byte must be present.
    EXPECT_FALSE(ReadTile(std::span(payload).first(c.headerSize - 1), 510)) << int{c.flags};
  }
}

TEST(TileTest, CellMustBeInTheGrid) {
  Bytes payload;
  TileHeader{1, 1, 510, 0, 0, 0, 0}.Serialize(payload);
  EXPECT_TRUE(ReadTile(payload, 511));
  EXPECT_FALSE(ReadTile(payload, 510));
  EXPECT_FALSE(ReadTile(payload, 0));  // no desktop size known yet
  EXPECT_TRUE(ReadTile(payload, 1000)->payload.empty());
}

Bytes Body(size_t n, uint8_t fill = 0) { return Bytes(n, fill); }

TEST(TileBundleTest, HeaderAndBounds) {
  struct Case {
    const char* what;
    uint8_t kind;
    size_t body;
    bool ok;
  } cases[] = {
      {"cells, largest body", 0, 1076, true},      {"cells, one byte over", 0, 1077, false},
      {"piece, largest body", 1, 1076, true},      {"padding, largest body", 3, 1076, true},
      {"padding, one byte over", 3, 1077, false},  {"parity, largest body", 2, 1086, true},
      {"parity, one byte over", 2, 1087, false},   {"kind 4", 4, 10, false},
      {"header only", 0, 0, true},
  };
  for (const auto& c : cases) {
    Bytes received;  // built by hand: the builder refuses oversized bodies
    TileBundleHeader{5, 6, static_cast<TileBundleKind>(c.kind)}.Serialize(received);
    received.resize(received.size() + c.body, 0);
    auto read = ReadTileBundle(received);
    ASSERT_EQ(read.has_value(), c.ok) << c.what;
    if (!read) continue;
    EXPECT_EQ(read->header.seq, 5u);
    EXPECT_EQ(read->header.tileFrame, 6u);
    EXPECT_EQ(static_cast<uint8_t>(read->header.kind), c.kind);
    EXPECT_EQ(read->body.size(), c.body);
  }
  EXPECT_FALSE(ReadTileBundle(Bytes(8, 0)));
  EXPECT_EQ(MakeTileBundleMessage(5, 6, TileBundleKind::Padding, Body(1076).data(), 1076).size(),
            kMaxTileBundleMessage);
}

TEST(TileBundleTest, CallerMayAppendTheBody) {
  Bytes framed = MakeTileBundleMessage(0x01020304, 8, TileBundleKind::Padding, nullptr, 3);
  EXPECT_EQ(framed, (Bytes{17, 12, 0, 0, 0, 4, 3, 2, 1, 8, 0, 0, 0, 3}));
  EXPECT_FALSE(ReadViewerFrame(framed));  // the length field already counts the body
  framed.insert(framed.end(), {0, 0, 0});
  EXPECT_TRUE(ReadTileBundle(Payload(framed)));
}

TEST(TileBundleTest, CellsRoundTrip) {
  const Bytes a = {1, 2, 3}, b(700, 9);
  const TileBundleEntry sent[] = {{3, 0, 0, 0, a}, {509, 2, TileHeader::kStoreInCache, 4095, b}};
  Bytes body = {2};
  for (const auto& e : sent) e.Serialize(body);
  EXPECT_EQ(body.size(), 1 + sent[0].SerializedSize() + sent[1].SerializedSize());
  EXPECT_EQ(body.size(), 1u + (3 + 6) + (700 + 8));
  const Bytes received = Payload(MakeTileBundleMessage(1, 2, TileBundleKind::Cells, body.data(), body.size()));
  const auto bundle = ReadTileBundle(received);
  ASSERT_TRUE(bundle);
  auto entries = ParseTileBundleBody(bundle->body);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].cellId, 3);
  EXPECT_EQ(Bytes((*entries)[0].payload.begin(), (*entries)[0].payload.end()), a);
  EXPECT_EQ((*entries)[1].slot, 4095);
  EXPECT_EQ((*entries)[1].mode, 2);
  EXPECT_EQ((*entries)[1].payload.size(), 700u);
}

TEST(TileBundleTest, CellsBodyRules) {
  const Bytes one = {1, 5, 0, 1, 0, 2, 0, 0xAA, 0xBB};  // one entry: cell 5, mode 1, no slot, 2 bytes
  const Bytes slotted = {1, 5, 0, 1, 4, 7, 0, 1, 0, 0xAA};  // with slot 7, 1 byte
  struct Case {
    const char* what;
    Bytes body;
    bool ok;
  } cases[] = {
      {"one entry", one, true},
      {"one entry with a slot", slotted, true},
      {"trailing byte", [&] { Bytes b = one; b.push_back(0); return b; }(), false},
      {"entry count 0", Bytes{0}, false},
      {"empty body", Bytes{}, false},
      {"payload cut short", Bytes(one.begin(), one.end() - 1), false},
      {"second entry missing", [&] { Bytes b = one; b[0] = 2; return b; }(), false},
      {"length field missing", Bytes{1, 5, 0, 1, 0, 2}, false},
      {"slot missing", Bytes{1, 5, 0, 1, 4, 7}, false},
      {"flag 0x02 adds no field", Bytes{1, 5, 0, 1, 2, 1, 0, 0xAA}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTileBundleBody(c.body).has_value(), c.ok) << c.what;
}

Bytes PieceBody(uint16_t cell, uint8_t flags, uint16_t index, uint16_t count, size_t bytes) {
  const Bytes data(bytes, 0x33);
  Bytes body;
  TileBundlePiece{cell, 2, flags, 12, index, count, data}.Serialize(body);
  return body;
}

TEST(TileBundleTest, PieceRules) {
  struct Case {
    const char* what;
    Bytes body;
    bool ok;
  } cases[] = {
      {"first of three", PieceBody(4, 0, 0, 3, 1068), true},
      {"with a slot", PieceBody(4, TileHeader::kStoreInCache, 2, 3, 1066), true},
      {"64 pieces, last", PieceBody(4, 0, 63, 64, 1), true},
      {"count 65", PieceBody(4, 0, 0, 65, 10), false},
      {"count 0", PieceBody(4, 0, 0, 0, 10), false},
      {"index equal to count", PieceBody(4, 0, 3, 3, 10), false},
      {"no piece bytes", PieceBody(4, 0, 0, 1, 0), false},
      {"no piece bytes, with slot", PieceBody(4, TileHeader::kStoreInCache, 0, 1, 0), false},
      {"cell outside the grid", PieceBody(510, 0, 0, 1, 10), false},
      {"count missing", Bytes{4, 0, 2, 0, 0, 0}, false},
      {"3 body bytes", Bytes{4, 0, 2}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTileBundlePiece(c.body, 510).has_value(), c.ok) << c.what;

  auto piece = ParseTileBundlePiece(PieceBody(4, TileHeader::kStoreInCache, 2, 3, 1066), 510);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->slot, 12);
  EXPECT_EQ(piece->index, 2);
  EXPECT_EQ(piece->count, 3);
  EXPECT_EQ(piece->bytes.size(), 1066u);
  EXPECT_EQ(PieceBody(4, TileHeader::kStoreInCache, 2, 3, kTilePieceBytesCacheable).size(), kMaxTileBundleBody);
  EXPECT_EQ(PieceBody(4, 0, 0, 3, kTilePieceBytes).size(), kMaxTileBundleBody);
}

TEST(TileBundleTest, PiecesOfOneCellAgree) {
  const Bytes d = {1};
  const TileBundlePiece first{4, 2, 0, 0, 0, 3, d};
  auto with = [&](auto change) {
    TileBundlePiece p{4, 2, 0, 0, 1, 3, d};
    change(p);
    return p;
  };
  struct Case {
    const char* what;
    TileBundlePiece later;
    uint32_t seq;
    bool same;
  } cases[] = {
      {"next piece, next seq", with([](auto&) {}), 101, true},
      {"seq minus index differs", with([](auto&) {}), 102, false},
      {"other count", with([](auto& p) { p.count = 4; }), 101, false},
      {"other mode", with([](auto& p) { p.mode = 1; }), 101, false},
      {"other flags", with([](auto& p) { p.flags = 4; }), 101, false},
      {"other slot", with([](auto& p) { p.slot = 9; }), 101, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SamePieceSeries(first, 100, c.later, c.seq), c.same) << c.what;
  // seq minus index is taken modulo 2^32: a series may straddle the wrap.
  EXPECT_TRUE(SamePieceSeries(first, 0xFFFFFFFF, with([](auto&) {}), 0));
}

Bytes ParityBody(uint8_t group, uint8_t count, uint8_t index, size_t shard) {
  const Bytes s(shard, 0x77);
  Bytes body;
  TileBundleParity{1000, group, count, index, s}.Serialize(body);
  return body;
}

TEST(TileBundleTest, ParityRules) {
  struct Case {
    const char* what;
    Bytes body;
    bool ok;
  } cases[] = {
      {"32 data, 4 parity", ParityBody(32, 4, 3, 100), true},
      {"1 data, 1 parity, smallest shard", ParityBody(1, 1, 0, 3), true},
      {"largest shard", ParityBody(4, 2, 1, 1079), true},
      {"shard one byte over", ParityBody(4, 2, 1, 1080), false},
      {"shard of 2", ParityBody(4, 2, 1, 2), false},
      {"group 252 with 4 parity", ParityBody(252, 4, 0, 10), false},
      {"group 33", ParityBody(33, 1, 0, 10), false},
      {"group 0", ParityBody(0, 1, 0, 10), false},
      {"parity count 0", ParityBody(4, 0, 0, 10), false},
      {"parity count 5", ParityBody(4, 5, 0, 10), false},
      {"index equal to count", ParityBody(4, 2, 2, 10), false},
      {"6 body bytes", Bytes{0xE8, 3, 0, 0, 4, 2}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTileBundleParity(c.body).has_value(), c.ok) << c.what;

  auto parity = ParseTileBundleParity(ParityBody(32, 4, 3, 100));
  ASSERT_TRUE(parity);
  EXPECT_EQ(parity->firstSeq, 1000u);
  EXPECT_EQ(parity->groupSize, 32);
  EXPECT_EQ(parity->parityIndex, 3);
  EXPECT_EQ(parity->shard.size(), 100u);
}

// The largest data bundle is 1090 bytes; its shard is 1079 bytes, so its parity message is 1100.
// Both bounds hold on the wire and both readers accept them.
TEST(TileBundleTest, LargestDataBundleAndItsParity) {
  const Bytes body(kMaxTileBundleBody, 0x5C);
  const Bytes data = MakeTileBundleMessage(200, 3, TileBundleKind::Piece, body.data(), body.size());
  EXPECT_EQ(data.size(), 1090u);

  const Bytes shard = MakeTileDataShard(data, kMaxTileParityShard);
  ASSERT_EQ(shard.size(), 1079u);
  Bytes parityBody;
  TileBundleParity{200, 1, 1, 0, shard}.Serialize(parityBody);
  const Bytes parity = MakeTileBundleMessage(201, 3, TileBundleKind::Parity, parityBody.data(), parityBody.size());
  EXPECT_EQ(parity.size(), kMaxTileParityMessage);
  EXPECT_EQ(parity.size(), 1100u);

  const Bytes received = Payload(parity);
  auto bundle = ReadTileBundle(received);
  ASSERT_TRUE(bundle);
  ASSERT_TRUE(ParseTileBundleParity(bundle->body));
}

TEST(TileBundleTest, DataShardsRebuildTheMessage) {
  const Bytes body = {1, 9, 0, 0, 0, 2, 0, 0xAB, 0xCD};
  const Bytes original = MakeTileBundleMessage(300, 17, TileBundleKind::Cells, body.data(), body.size());
  const Bytes shard = MakeTileDataShard(original, 20);
  ASSERT_EQ(shard.size(), 20u);
  EXPECT_EQ(shard[0], 10);  // kind byte + 9 body bytes
  EXPECT_EQ(shard[2], 0);   // the kind
  EXPECT_TRUE(MakeTileDataShard(original, 11).empty());  // 10 + 2 does not fit in 11

  auto content = ReadTileDataShard(shard);
  ASSERT_TRUE(content);
  const auto kind = static_cast<TileBundleKind>((*content)[0]);
  const auto rebuilt = MakeTileBundleMessage(300, 17, kind, content->data() + 1, content->size() - 1);
  EXPECT_EQ(rebuilt, original);

  struct Case {
    const char* what;
    Bytes shard;
    bool ok;
  } cases[] = {
      {"length 0", Bytes{0, 0, 0, 0}, false},
      {"length past the shard", Bytes{3, 0, 0, 1}, false},
      {"kind 1", Bytes{2, 0, 1, 7, 0}, true},
      {"kind 2 is never rebuilt", Bytes{2, 0, 2, 7}, false},
      {"kind 3 is never rebuilt", Bytes{1, 0, 3}, false},
      {"too short for a length", Bytes{1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTileDataShard(c.shard).has_value(), c.ok) << c.what;
}

}  // namespace
}  // namespace quennix
