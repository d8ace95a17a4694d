#include "core/wire/cell_bitmap.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

CellBitmap Bits(std::initializer_list<int> bits) {
  CellBitmap b;
  for (int v : bits) b.push_back(v != 0);
  return b;
}

TEST(CellBitmapTest, KnownEncodings) {
  CellBitmap onlyFirst(10, false);
  onlyFirst[0] = true;
  struct Case {
    CellBitmap bitmap;
    Bytes mask;
  } cases[] = {
      {CellBitmap{}, {0}},                           // empty bitmap
      {onlyFirst, {0, 1, 9}},                        // bit 0 set: an empty 0-run first
      {CellBitmap(300, true), {0, 0xAC, 0x02}},      // 300 in LEB128
      {CellBitmap(5, false), {5}},                   // one 0-run only
      {Bits({0, 0, 1, 1, 1, 0}), {2, 3, 1}},
      {CellBitmap(128, false), {0x80, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeCellBitmap(c.bitmap), c.mask);
    CellBitmap back;
    ASSERT_TRUE(DecodeCellBitmap(c.mask.data(), c.mask.size(), static_cast<uint32_t>(c.bitmap.size()), back));
    EXPECT_EQ(back, c.bitmap);
  }
}

TEST(CellBitmapTest, DecodeRules) {
  struct Case {
    Bytes mask;
    uint32_t bits;
    bool ok;
  } cases[] = {
      {{0, 1, 9}, 10, true},
      {{0, 1, 9}, 11, false},                           // one bit short
      {{0, 1, 9}, 9, false},                            // a run overshoots
      {{0, 0, 0, 10}, 10, true},                        // empty runs are allowed
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, false}, // six-byte varint
      {{0x80, 0x80, 0x80, 0x80, 0x10}, 0, false},       // 2^32: would wrap to 0 in 32 bits
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, 0, false},       // 35 bits
      {{0x80, 0x80, 0x80, 0x80, 0x00}, 0, true},        // five bytes holding 0
      {{0, 10, 0x80}, 10, false},                       // data ends inside a varint
      {{}, 0, true},
      {{}, 1, false},
  };
  for (const auto& c : cases) {
    CellBitmap out(3, true);
    EXPECT_EQ(DecodeCellBitmap(c.mask.data(), c.mask.size(), c.bits, out), c.ok) << ::testing::PrintToString(c.mask);
    EXPECT_EQ(out.size(), c.ok ? c.bits : 0u);
  }
}

TEST(CellBitmapTest, RoundTripsLongPatterns) {
  CellBitmap b(510 * 3);
  for (size_t i = 0; i < b.size(); ++i) b[i] = (i * 7919 % 13) < 4 || (i > 600 && i < 900);
  const Bytes mask = EncodeCellBitmap(b);
  CellBitmap back;
  ASSERT_TRUE(DecodeCellBitmap(mask.data(), mask.size(), static_cast<uint32_t>(b.size()), back));
  EXPECT_EQ(back, b);
}

}  // namespace
}  // namespace quennix
