// The packetizer's parity order against the real viewer core: a pass far larger than the bundles
// the viewer keeps must still be rebuilt where it lost a message near its start.
#include <gtest/gtest.h>

#include <random>

#include "host/sending/tile_packetizer.h"
#include "viewer/tile_bundle_store.h"
#include "viewer/viewer_core_fixture.h"

namespace quennix::test {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1088;  // 30 x 17 cells
constexpr uint32_t kCols = 30;
constexpr uint16_t kRatio = 0x10A;  // 1 parity per 10 data messages

Pixels NoiseCell(uint32_t seed) {
  std::mt19937 rng(seed);
  Pixels p(64 * 64 * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(rng());
  return p;
}

TEST(TileParityOrderTest, APassOf3000DataMessagesIsRebuiltNearItsStart) {
  // Noise cells do not compress: each travels as about 16 pieces.
  TestCanvas expected(kWidth, kHeight);
  std::vector<EncodedTestCell> encoded;
  std::vector<PacketizerCell> cells;
  size_t dataMessages = 0;
  for (uint32_t id = 0; dataMessages < 3000; ++id) {
    ASSERT_LT(id, kCols * 17);
    const Pixels pixels = NoiseCell(id + 1);
    expected.Paint(pixels.data(), CellRect{(id % kCols) * 64, (id / kCols) * 64, 64, 64});
    encoded.push_back(EncodeTestCell(pixels, 64, 64));
    dataMessages += (encoded.back().payload.size() + kTilePieceBytes - 1) / kTilePieceBytes;
  }
  for (uint32_t id = 0; id < encoded.size(); ++id) {
    PacketizerCell c;
    c.cellId = id;
    c.mode = encoded[id].mode;
    c.data = encoded[id].payload.data();
    c.size = encoded[id].payload.size();
    cells.push_back(c);
  }
  TilePacketizer packetizer;
  uint32_t seq = 2;  // the FrameHeader takes 1
  const PacketizedTiles out = packetizer.PacketizeTiles(cells, 1, TilePacketizer::kUnlimited, seq, nullptr, kRatio);
  ASSERT_EQ(out.cellsPacked, cells.size());
  size_t data = 0;
  for (const OutgoingMessage& m : out.messages) data += m.parity ? 0 : 1;
  ASSERT_GE(data, 3000u);
  ASSERT_GT(data, TileBundleStore::kMaxBundles);

  CoreUnderTest t({}, true, kWidth, kHeight);
  t.Feed(HelloMessage(kWidth, kHeight));
  t.Feed(FrameHeaderMessage(1, 1, 0, static_cast<uint16_t>(cells.size())));
  const uint32_t lostSeq = out.messages[2].seq;  // the first cell's third piece
  ASSERT_FALSE(out.messages[2].parity);
  for (const OutgoingMessage& m : out.messages)
    if (m.seq != lostSeq) t.Feed(m.bytes);

  EXPECT_GE(t.core.GetStats().fecRebuiltTotal, 1u);
  EXPECT_EQ(t.recorder.canvas.OutsideWrites(), 0u);
  EXPECT_EQ(FirstDifference(t.recorder.canvas.pixels(), expected.pixels(), kWidth), "")
      << "the lost piece was not rebuilt";
  EXPECT_EQ(t.recorder.frameApplied.size(), 1u);
}

}  // namespace
}  // namespace quennix::test
