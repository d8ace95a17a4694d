/*
 * Feeds PavixCellDecoder hand-built payloads of each mode and checks the verdict, the pixels and
 * that nothing is written outside the cell. The helpers build bodies that are valid by
 * construction, and the table then bends them by a byte or an index. Palette and residual payloads
 * start with a wrap byte that says whether the body is raw or zstd; the LZ4 ones have none.
 */
#include <gtest/gtest.h>
#include <lz4.h>
#include <zstd.h>

#include <string>

#include "core/pavix/pavix_cell_decoder.h"

namespace quennix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Raw(Bytes body) {
  body.insert(body.begin(), kWrapRaw);
  return body;
}

// Byte 0 is kept for the wrap byte, so the compressor writes from offset 1. The buffer has the
// worst-case size first and is then cut to the length actually produced.
Bytes Zstd(const Bytes& body) {
  Bytes out(1 + ZSTD_compressBound(body.size()));
  out[0] = kWrapZstd;
  out.resize(1 + ZSTD_compress(out.data() + 1, out.size() - 1, body.data(), body.size(), 3));
  return out;
}

// The source is whole four-byte pixels, so an 8 x 8 cell needs 256 bytes. Its alpha bytes are
// 0x55, yet the table test expects 255 in the output: the decoder sets alpha itself.
Bytes Lz4(size_t bytes) {
  Bytes source(bytes, 0x55), out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(bytes))));
  out.resize(static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(source.data()),
                                                      reinterpret_cast<char*>(out.data()), static_cast<int>(bytes),
                                                      static_cast<int>(out.size()))));
  return out;
}

// A palette body of n colours over the given number of pixels, every index set to index.
Bytes PaletteBody(size_t colours, size_t pixels, uint8_t index) {
  Bytes body{static_cast<uint8_t>(colours - 1)};
  for (size_t i = 0; i < 3 * colours; ++i) body.push_back(static_cast<uint8_t>(i));
  const int bits = PaletteIndexBits(colours);
  uint8_t packedByte = 0;
  // Repeats the index in each slot of the byte: index 2 at 2 bits gives 0b10101010. The loop ends
  // only if the bit width is above 0.
  for (int shift = 0; shift < 8; shift += bits) packedByte |= static_cast<uint8_t>(index << shift);
  body.resize(body.size() + PackedIndexBytes(pixels, bits), packedByte);
  return body;
}

struct Case {
  const char* name;
  uint8_t mode;
  Bytes payload;
  int width, height;
  bool ok;
};

// Valid payloads beside their nearest invalid neighbours, so each rejection shows the one check
// that makes it.
TEST(PavixDecoderTest, AcceptsAndRejects) {
  const size_t kFull = 64 * 64;
  Bytes badIndex = PaletteBody(3, 64, 0);
  // Three colours take 2 bits per index, so the value 3 can be written but names no colour. Only
  // the last pixel has it, in the top two bits, which shows that the check reaches the end of the
  // cell.
  badIndex.back() = 0x03 << 6;  // the last pixel's index equals n
  // The largest palette body is 1 + 3 * 256 + 64 * 64 = 4865 bytes, hence the refused 4866.
  // Residuals need three bytes per pixel, 192 for an 8 x 8 cell, and compressed content must come
  // to exactly that length too.
  const Case cases[] = {
      {"solid", 0, {1, 2, 3}, 64, 64, true},
      {"solid 2 bytes", 0, {1, 2}, 8, 8, false},
      {"solid 4 bytes", 0, {1, 2, 3, 4}, 8, 8, false},
      {"palette raw", 1, Raw(PaletteBody(2, 64, 1)), 8, 8, true},
      {"palette zstd", 1, Zstd(PaletteBody(16, 64, 15)), 8, 8, true},
      {"palette empty", 1, {}, 8, 8, false},
      {"palette empty body", 1, {kWrapRaw}, 8, 8, false},
      {"palette first byte 0", 1, Raw(PaletteBody(1, 64, 0)), 8, 8, false},
      {"palette index equal to n", 1, Raw(badIndex), 8, 8, false},
      {"palette index below n", 1, Raw(PaletteBody(3, 64, 2)), 8, 8, true},
      {"palette largest raw body", 1, Raw(PaletteBody(256, kFull, 255)), 64, 64, true},
      {"palette raw body of 4866", 1, [&] { Bytes b = Raw(PaletteBody(256, kFull, 255)); b.push_back(0); return b; }(),
       64, 64, false},
      {"palette zstd content of 4866", 1, [&] { Bytes b = PaletteBody(256, kFull, 255); b.push_back(0); return Zstd(b); }(),
       64, 64, false},
      {"palette body one short", 1, [] { Bytes b = PaletteBody(5, 64, 4); b.pop_back(); return Raw(b); }(), 8, 8, false},
      {"palette body one long", 1, [] { Bytes b = PaletteBody(5, 64, 4); b.push_back(0); return Raw(b); }(), 8, 8, false},
      {"palette for another cell size", 1, Raw(PaletteBody(5, 64, 4)), 8, 9, false},
      {"palette wrap byte 2", 1, [] { Bytes b = Raw(PaletteBody(2, 64, 1)); b[0] = 2; return b; }(), 8, 8, false},
      {"residuals raw", 2, Raw(Bytes(192, 9)), 8, 8, true},
      {"residuals zstd", 2, Zstd(Bytes(192, 9)), 8, 8, true},
      {"residuals raw one short", 2, Raw(Bytes(191, 9)), 8, 8, false},
      {"residuals raw one long", 2, Raw(Bytes(193, 9)), 8, 8, false},
      {"residuals zstd one short", 2, Zstd(Bytes(191, 9)), 8, 8, false},
      {"residuals zstd one long", 2, Zstd(Bytes(193, 9)), 8, 8, false},
      {"residuals wrap byte 2", 2, [] { Bytes b = Raw(Bytes(192, 9)); b[0] = 2; return b; }(), 8, 8, false},
      {"residuals empty", 2, {}, 8, 8, false},
      {"residuals truncated zstd", 2, [] { Bytes b = Zstd(Bytes(192, 9)); b.pop_back(); return b; }(), 8, 8, false},
      {"residuals zstd magic only", 2, {kWrapZstd, 0x28, 0xB5, 0x2F, 0xFD}, 8, 8, false},
      {"residuals skippable frame", 2, {kWrapZstd, 0x50, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}, 8, 8, false},
      {"lz4", 3, Lz4(256), 8, 8, true},
      {"lz4 four bytes short", 3, Lz4(252), 8, 8, false},
      {"lz4 four bytes long", 3, Lz4(260), 8, 8, false},
      {"lz4 empty", 3, {}, 8, 8, false},
      {"cache reference", 4, {1, 0, 2, 0}, 8, 8, false},
      {"mode 5", 5, {1, 2, 3}, 8, 8, false},
      {"mode 255", 255, {1, 2, 3}, 8, 8, false},
      {"width 65", 0, {1, 2, 3}, 65, 8, false},
      {"height 65", 0, {1, 2, 3}, 8, 65, false},
      {"width 0", 0, {1, 2, 3}, 0, 8, false},
      {"negative height", 0, {1, 2, 3}, 8, -1, false},
  };
  // One decoder serves all cases, so a refused payload must not disturb the next decode.
  PavixCellDecoder decoder;
  constexpr size_t kGuard = 64;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused size may write nothing at all; a valid one nothing past its own cell.
    const size_t cell = IsValidCellSize(c.width, c.height) ? 4 * static_cast<size_t>(c.width) * c.height : 0;
    // Large enough for a 65 x 65 cell, so a write for a wrongly accepted size still lands in the
    // buffer and is noticed.
    Bytes buffer(kGuard + 65 * 65 * 4 + kGuard, 0xCD);
    // data() of an empty vector may be null, and null is refused for its own reason. A non-null
    // pointer makes the empty cases test the length.
    const uint8_t* payload = c.payload.empty() ? reinterpret_cast<const uint8_t*>("") : c.payload.data();
    EXPECT_EQ(decoder.DecodeCell(c.mode, payload, c.payload.size(), c.width, c.height, buffer.data() + kGuard), c.ok);
    for (size_t i = 0; i < kGuard; ++i) ASSERT_EQ(buffer[i], 0xCD) << "wrote before the cell";
    // After a refusal with a valid size the cell itself is not checked and may be partly written.
    for (size_t i = kGuard + cell; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCD) << "wrote after the cell";
    if (c.ok) {
      for (size_t i = 3; i < cell; i += 4) ASSERT_EQ(buffer[kGuard + i], 255);
    }
  }
}

TEST(PavixDecoderTest, DecodedPixels) {
  PavixCellDecoder decoder;
  Bytes out(4 * 4);
  // Two colours, indices 1, 0, 0, 1 at one bit each.
  const Bytes palette = Raw({1, 10, 11, 12, 20, 21, 22, 0b1001});
  ASSERT_TRUE(decoder.DecodeCell(1, palette.data(), palette.size(), 2, 2, out.data()));
  EXPECT_EQ(out, (Bytes{20, 21, 22, 255, 10, 11, 12, 255, 10, 11, 12, 255, 20, 21, 22, 255}));
  // Residuals: 0 + 10, then left + 5, upper + 2, median(12, 15, 10) = 15, + 85.
  const Bytes med = Raw({10, 20, 30, 5, 5, 5, 2, 2, 2, 85, 231, 165});
  // The last pixel's prediction is the median of left 12, upper 15 and 12 + 15 - 10 = 17. Sums
  // wrap at 256: in the second channel 25 + 231 = 256 becomes 0.
  ASSERT_TRUE(decoder.DecodeCell(2, med.data(), med.size(), 2, 2, out.data()));
  EXPECT_EQ(out, (Bytes{10, 20, 30, 255, 15, 25, 35, 255, 12, 22, 32, 255, 100, 0, 200, 255}));
}

TEST(PavixDecoderTest, NullsAndShortDestination) {
  PavixCellDecoder decoder;
  const uint8_t solid[] = {1, 2, 3};
  Bytes out(16);
  EXPECT_FALSE(decoder.DecodeCell(0, nullptr, 3, 2, 2, out.data()));
  EXPECT_FALSE(decoder.DecodeCell(0, solid, 3, 2, 2, nullptr));
  EXPECT_TRUE(decoder.DecodeCell(0, std::span<const uint8_t>(solid), 2, 2, std::span<uint8_t>(out)));
  // 2 x 3 pixels need 24 bytes and the destination has 16. The span overload knows that size; the
  // pointer overload has to rely on the caller.
  EXPECT_FALSE(decoder.DecodeCell(0, std::span<const uint8_t>(solid), 2, 3, std::span<uint8_t>(out)));
}

}  // namespace
}  // namespace quennix
