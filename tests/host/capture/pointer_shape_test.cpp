#include "host/capture/pointer_shape.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

using Px = std::vector<uint8_t>;

TEST(PointerShapeTest, RejectsWhatCannotBeConverted) {
  std::vector<uint8_t> bytes(300 * 1100, 0);
  struct Case {
    const char* name;
    uint8_t type;
    uint32_t w, h, pitch;
    size_t count;
  } cases[] = {
      {"zero width", 2, 0, 4, 16, 64},
      {"zero height", 2, 4, 0, 16, 64},
      {"257 wide", 2, 257, 4, 1028, bytes.size()},
      {"257 high", 4, 4, 257, 16, bytes.size()},
      {"zero pitch", 2, 4, 4, 0, 64},
      {"fewer bytes than height x pitch", 2, 4, 4, 16, 63},
      {"monochrome of odd height", 1, 8, 7, 1, 64},
      {"monochrome pitch below the width", 1, 9, 4, 1, 64},
      {"colour pitch below width x 4", 2, 4, 4, 15, 64},
      {"masked colour pitch below width x 4", 4, 4, 4, 15, 64},
      {"type 3", 3, 4, 4, 16, 64},
      {"type 0", 0, 4, 4, 16, 64},
  };
  for (const auto& c : cases) {
    ConvertedPointerShape out;
    EXPECT_FALSE(ConvertPointerShape(c.type, c.w, c.h, c.pitch, bytes.data(), c.count, out)) << c.name;
    EXPECT_TRUE(out.bgra.empty()) << c.name;
  }
  ConvertedPointerShape out;
  EXPECT_FALSE(ConvertPointerShape(2, 1, 1, 4, nullptr, 4, out));
  EXPECT_TRUE(ConvertPointerShape(2, 256, 256, 1024, bytes.data(), 256 * 1024, out));
}

TEST(PointerShapeTest, MonochromeMasksBecomeBgra) {
  // 4 x 4 shape = 4 x 2 pixels: AND row then XOR row per output row, one byte each (pitch 1).
  // Columns 0..3 of output row 0: (AND, XOR) = (0,0) (0,1) (1,0) (1,1).
  const std::vector<uint8_t> bytes = {0x30, 0xFF, /*XOR*/ 0x50, 0x00};
  ConvertedPointerShape out;
  ASSERT_TRUE(ConvertPointerShape(1, 4, 4, 1, bytes.data(), bytes.size(), out));
  EXPECT_EQ(out.width, 4u);
  EXPECT_EQ(out.height, 2u);
  auto px = [&](int x, int y) { return Px(&out.bgra[(y * 4 + x) * 4], &out.bgra[(y * 4 + x) * 4 + 4]); };
  EXPECT_EQ(px(0, 0), (Px{0, 0, 0, 255}));        // black
  EXPECT_EQ(px(1, 0), (Px{255, 255, 255, 255}));  // white
  EXPECT_EQ(px(2, 0), (Px{0, 0, 0, 0}));          // transparent
  EXPECT_EQ(px(3, 0), (Px{0, 0, 0, 255}));        // inversion shown as black
  EXPECT_EQ(px(0, 1), (Px{0, 0, 0, 0}));          // row 1: AND all set, XOR clear
}

TEST(PointerShapeTest, ColourShapesKeepPixelsAndMaskedOnesGetAlpha) {
  // Two pixels per row, pitch 12 (4 bytes of padding that must not be copied).
  const std::vector<uint8_t> row = {1, 2, 3, 0x80, 0, 0, 0, 0xFF, 9, 9, 9, 9};
  ConvertedPointerShape colour, masked;
  ASSERT_TRUE(ConvertPointerShape(2, 2, 1, 12, row.data(), row.size(), colour));
  EXPECT_EQ(colour.bgra, (Px{1, 2, 3, 0x80, 0, 0, 0, 0xFF}));
  ASSERT_TRUE(ConvertPointerShape(4, 2, 1, 12, row.data(), row.size(), masked));
  // Black with a set mask byte becomes transparent; anything else opaque.
  EXPECT_EQ(masked.bgra, (Px{1, 2, 3, 255, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace quennix
