/*
 * Checks that HashCell depends on a cell's pixels and shape but not on its row pitch, and that
 * ParseCacheReference accepts exactly four bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/pavix/pavix_cache_reference.h"
#include "core/pavix/pavix_cell_hash.h"
#include "pavix_test_cells.h"

namespace quennix {
namespace {

TEST(PavixCellHashTest, PitchShapeAndAlpha) {
  std::mt19937 rng(3);
  const testcells::TestCell tight = testcells::PaletteCell(32, 64, 300, true, 0, rng);
  testcells::TestCell padded = testcells::BlankCell(32, 64, 44, rng);
  // Copies row by row because the pitches differ; the bytes between the rows of the padded cell
  // must not enter the hash.
  for (int y = 0; y < 64; ++y) std::memcpy(padded.Pixel(0, y), tight.Pixel(0, y), 32 * 4);

  const uint64_t hash = HashCell(tight.data(), tight.pitch, 32, 64);
  EXPECT_NE(hash, 0u);
  EXPECT_EQ(HashCell(padded.data(), padded.pitch, 32, 64), hash);
  // The same 8192 bytes as a 64 x 32 cell: another seed.
  EXPECT_NE(HashCell(tight.data(), 64 * 4, 64, 32), hash);
  // Alpha is part of the content.
  padded.Pixel(31, 63)[3] ^= 1;
  EXPECT_NE(HashCell(padded.data(), padded.pitch, 32, 64), hash);

  // Sides outside 1 to 64 give 0, the value that marks "no hash", so the valid cell above must not
  // hash to 0.
  for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {65, 4}, {4, 65}}) EXPECT_EQ(HashCell(tight.data(), 512, w, h), 0u);
}

TEST(PavixCacheReferenceTest, ExactlyFourBytes) {
  // Slot, then tag, low byte first. The fifth byte keeps the length 5 call inside the array.
  const uint8_t bytes[] = {0x34, 0x12, 0xCD, 0xAB, 0};
  uint16_t slot = 0, tag = 0;
  ASSERT_TRUE(ParseCacheReference(bytes, 4, slot, tag));
  EXPECT_EQ(slot, 0x1234);
  EXPECT_EQ(tag, 0xABCD);
  EXPECT_FALSE(ParseCacheReference(bytes, 3, slot, tag));
  EXPECT_FALSE(ParseCacheReference(bytes, 5, slot, tag));
  EXPECT_FALSE(ParseCacheReference(nullptr, 4, slot, tag));
}

}  // namespace
}  // namespace quennix
