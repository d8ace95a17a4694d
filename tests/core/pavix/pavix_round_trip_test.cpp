#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/pavix/pavix_cell_decoder.h"
#include "core/pavix/pavix_cell_encoder.h"
#include "pavix_test_cells.h"

namespace quennix {
namespace {

using testcells::TestCell;

// Decodes into a buffer with guard bytes on both sides and checks B, G, R against the source and
// A = 255; returns a description of the first difference, empty when equal.
std::string DecodeAndCompare(PavixCellDecoder& decoder, CellMode mode, const std::vector<uint8_t>& payload,
                             const TestCell& cell) {
  constexpr size_t kGuard = 32;
  const size_t size = 4 * static_cast<size_t>(cell.width) * static_cast<size_t>(cell.height);
  std::vector<uint8_t> buffer(size + 2 * kGuard, 0xCD);
  if (!decoder.DecodeCell(static_cast<uint8_t>(mode), payload.data(), payload.size(), cell.width, cell.height,
                          buffer.data() + kGuard)) {
    return "decode failed";
  }
  for (size_t i = 0; i < kGuard; ++i) {
    if (buffer[i] != 0xCD || buffer[kGuard + size + i] != 0xCD) return "wrote outside the cell";
  }
  const uint8_t* out = buffer.data() + kGuard;
  for (int y = 0; y < cell.height; ++y) {
    for (int x = 0; x < cell.width; ++x) {
      const uint8_t* s = cell.Pixel(x, y);
      const uint8_t* d = out + 4 * (static_cast<size_t>(y) * cell.width + x);
      if (d[0] != s[0] || d[1] != s[1] || d[2] != s[2] || d[3] != 255) {
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
      }
    }
  }
  return {};
}

// The mode each colour count must get; Palette or Med for 17..256 depending on size.
void ExpectModeFitsColours(CellMode mode, size_t colours) {
  if (colours == 1) {
    EXPECT_EQ(mode, CellMode::Solid);
  } else if (colours <= 16) {
    EXPECT_EQ(mode, CellMode::Palette);
  } else if (colours > 256) {
    EXPECT_EQ(mode, CellMode::Med);
  } else {
    EXPECT_TRUE(mode == CellMode::Palette || mode == CellMode::Med);
  }
}

// Every cell size, with the colour count stepping through 1..300, scattered and banded layouts,
// odd row paddings, at each of the levels the host uses.
class PavixHostLevelTest : public ::testing::TestWithParam<int> {};

TEST_P(PavixHostLevelTest, EverySizeAndColourCount) {
  const int level = GetParam();
  std::mt19937 rng(12345 + level);
  PavixCellEncoder encoder;
  encoder.SetLevel(level);
  PavixCellDecoder decoder;
  std::vector<uint8_t> payload;
  size_t step = static_cast<size_t>(level);
  for (int h = 1; h <= 64; ++h) {
    for (int w = 1; w <= 64; ++w, ++step) {
      const size_t colours = 1 + (step * 37) % 300;
      const size_t padding = (step * 7) % 23;
      const TestCell cell = testcells::PaletteCell(w, h, colours, step % 3 != 0, padding, rng);
      const CellMode mode = encoder.EncodeCell(cell.data(), cell.pitch, w, h, payload);
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " colours " + std::to_string(colours));
      ExpectModeFitsColours(mode, std::min(colours, static_cast<size_t>(w * h)));
      ASSERT_EQ(DecodeAndCompare(decoder, mode, payload, cell), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostLevels, PavixHostLevelTest, ::testing::Values(1, 6, 12));

// The level is any zstd level; these are the ones the host does not use, on sampled sizes and the
// three kinds of content.
TEST(PavixRoundTripTest, OtherLevelsAndContents) {
  std::mt19937 rng(777);
  PavixCellEncoder encoder;
  PavixCellDecoder decoder;
  std::vector<uint8_t> payload;
  for (int level : {-5, 0, 3, 19, 22}) {
    encoder.SetLevel(level);
    for (int i = 0; i < 30; ++i) {
      const int w = 1 + static_cast<int>(rng() % 64), h = 1 + static_cast<int>(rng() % 64);
      const TestCell cells[] = {testcells::TextCell(w, h, rng), testcells::GradientCell(w, h, rng),
                                testcells::PhotoCell(w, h, rng)};
      for (const auto& cell : cells) {
        const CellMode mode = encoder.EncodeCell(cell.data(), cell.pitch, w, h, payload);
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " level " + std::to_string(level));
        ASSERT_EQ(DecodeAndCompare(decoder, mode, payload, cell), "");
      }
    }
  }
}

TEST(PavixRoundTripTest, FastFlagGivesLz4) {
  std::mt19937 rng(99);
  PavixCellEncoder encoder;
  PavixCellDecoder decoder;
  std::vector<uint8_t> payload;
  for (auto [w, h] : {std::pair{1, 1}, {64, 64}, {13, 50}, {64, 1}}) {
    const TestCell cell = testcells::PaletteCell(w, h, 40, true, 12, rng);
    ASSERT_EQ(encoder.EncodeCell(cell.data(), cell.pitch, w, h, payload, true), CellMode::Lz4);
    ASSERT_EQ(DecodeAndCompare(decoder, CellMode::Lz4, payload, cell), "");
  }
}

// Exact bytes of small payloads, which the viewer relies on whatever encoder produced them.
TEST(PavixLayoutTest, PaletteAndResidualBytes) {
  PavixCellEncoder encoder;
  std::vector<uint8_t> payload;

  // A, B, A: colours in order of first occurrence, indices 0, 1, 0 packed LSB first at 1 bit.
  const uint8_t abA[] = {1, 2, 3, 0, 4, 5, 6, 0, 1, 2, 3, 0};
  EXPECT_EQ(encoder.EncodeCell(abA, sizeof abA, 3, 1, payload), CellMode::Palette);
  EXPECT_EQ(payload, (std::vector<uint8_t>{kWrapRaw, 1, 1, 2, 3, 4, 5, 6, 0b010}));

  // Five colours take 4 bits each: pixel 1 lands in the high nibble of the first byte.
  const uint8_t five[] = {9, 9, 9, 0, 8, 8, 8, 0, 7, 7, 7, 0, 6, 6, 6, 0, 5, 5, 5, 0};
  EXPECT_EQ(encoder.EncodeCell(five, sizeof five, 5, 1, payload), CellMode::Palette);
  EXPECT_EQ(payload, (std::vector<uint8_t>{kWrapRaw, 4, 9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6, 5, 5, 5, 0x10, 0x32, 0x04}));

  // 2 x 2 residuals: 0 then left, upper, then the median of left (12), upper (15), upper-left (10).
  const uint8_t quad[] = {10, 20, 30, 0, 15, 25, 35, 0, /* row 1 */ 12, 22, 32, 0, 100, 0, 200, 0};
  encoder.EncodeMed(quad, 8, 2, 2, payload);
  EXPECT_EQ(payload, (std::vector<uint8_t>{kWrapRaw, 10, 20, 30, 5, 5, 5, 2, 2, 2, 85, 231, 165}));

  const uint8_t one[] = {7, 8, 9, 1};
  EXPECT_EQ(encoder.EncodeCell(one, 4, 1, 1, payload), CellMode::Solid);
  EXPECT_EQ(payload, (std::vector<uint8_t>{7, 8, 9}));
}

TEST(PavixLayoutTest, MedianEdgeDetector) {
  struct Case {
    uint8_t left, up, upLeft, expected;
  } cases[] = {
      {10, 20, 25, 10},    // upper-left at or above both: the smaller
      {20, 10, 20, 10},
      {10, 20, 5, 20},     // at or below both: the larger
      {20, 10, 10, 20},
      {10, 20, 15, 15},    // between: left + up - upper-left
      {200, 250, 240, 210},
      {0, 255, 1, 254},
  };
  for (const auto& c : cases) EXPECT_EQ(MedPredict(c.left, c.up, c.upLeft), c.expected);

  // Every input against the rule as written: the predictor is computed without branches.
  for (int l = 0; l < 256; ++l) {
    for (int u = 0; u < 256; ++u) {
      for (int ul = 0; ul < 256; ++ul) {
        const int expected = ul >= std::max(l, u) ? std::min(l, u) : ul <= std::min(l, u) ? std::max(l, u) : l + u - ul;
        const int got = MedPredict(static_cast<uint8_t>(l), static_cast<uint8_t>(u), static_cast<uint8_t>(ul));
        if (got != expected) FAIL() << l << " " << u << " " << ul;
      }
    }
  }
}

// Which mode and index width each kind of cell gets.
TEST(PavixModeTest, ModeChoice) {
  std::mt19937 rng(4);
  PavixCellEncoder encoder;
  PavixCellDecoder decoder;
  std::vector<uint8_t> payload, palette, med;

  for (auto [w, h] : {std::pair{64, 64}, {1, 1}}) {
    const TestCell solid = testcells::PaletteCell(w, h, 1, true, 8, rng);
    EXPECT_EQ(encoder.EncodeCell(solid.data(), solid.pitch, w, h, payload), CellMode::Solid);
    EXPECT_EQ(payload.size(), 3u);
  }

  // The body size tells the index width: 2 colours 1 bit, 16 colours 4 bits, 17 colours 8 bits.
  for (auto [colours, bits] : {std::pair{2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}}) {
    const TestCell cell = testcells::PaletteCell(64, 64, colours, true, 0, rng);
    ASSERT_TRUE(encoder.EncodePalette(cell.data(), cell.pitch, 64, 64, payload));
    std::span<const uint8_t> body;
    ASSERT_TRUE(decoder.Unwrap(payload.data(), payload.size(), kPaletteMaxBody, body));
    EXPECT_EQ(body.size(), 1u + 3 * colours + 4096 * bits / 8) << colours;
  }

  // 17..256 colours: residuals replace the palette only when strictly shorter.
  for (size_t colours : {17, 40, 256}) {
    for (bool scattered : {true, false}) {
      const TestCell cell = testcells::PaletteCell(64, 64, colours, scattered, 0, rng);
      ASSERT_TRUE(encoder.EncodePalette(cell.data(), cell.pitch, 64, 64, palette));
      encoder.EncodeMed(cell.data(), cell.pitch, 64, 64, med);
      const CellMode mode = encoder.EncodeCell(cell.data(), cell.pitch, 64, 64, payload);
      EXPECT_EQ(mode, med.size() < palette.size() ? CellMode::Med : CellMode::Palette) << colours;
      EXPECT_EQ(payload, mode == CellMode::Med ? med : palette);
    }
  }

  const TestCell many = testcells::PaletteCell(64, 64, 257, false, 0, rng);
  EXPECT_FALSE(encoder.EncodePalette(many.data(), many.pitch, 64, 64, palette));
  EXPECT_EQ(encoder.EncodeCell(many.data(), many.pitch, 64, 64, payload), CellMode::Med);
}

// zstd is used only when it shrinks the body; noise travels raw, smooth content compressed.
TEST(PavixModeTest, WrapByteFollowsCompressibility) {
  std::mt19937 rng(8);
  PavixCellEncoder encoder;
  std::vector<uint8_t> payload;
  TestCell noise = testcells::BlankCell(64, 64, 0, rng);  // random bytes: thousands of colours
  EXPECT_EQ(encoder.EncodeCell(noise.data(), noise.pitch, 64, 64, payload), CellMode::Med);
  EXPECT_EQ(payload[0], kWrapRaw);
  EXPECT_EQ(payload.size(), 1u + 64 * 64 * 3);

  const TestCell gradient = testcells::GradientCell(64, 64, rng);
  EXPECT_EQ(encoder.EncodeCell(gradient.data(), gradient.pitch, 64, 64, payload), CellMode::Med);
  EXPECT_EQ(payload[0], kWrapZstd);
  EXPECT_LT(payload.size(), 64u * 64 * 3);
}

TEST(PavixModeTest, BadGeometryGivesNoPayload) {
  PavixCellEncoder encoder;
  std::vector<uint8_t> payload{1, 2, 3};
  const uint8_t pixels[4] = {};
  for (auto [w, h] : {std::pair{0, 1}, {1, 0}, {65, 1}, {1, 65}, {-1, 4}}) {
    encoder.EncodeCell(pixels, 4, w, h, payload);
    EXPECT_TRUE(payload.empty()) << w << "x" << h;
  }
}

}  // namespace
}  // namespace quennix
