#include "viewer/window/barcode_strip.h"

#include <gtest/gtest.h>

#include <vector>

namespace quennix {
namespace {

std::vector<uint8_t> StripImage(uint32_t value) {
  std::vector<uint8_t> bgra(BarcodeStrip::kWidth * BarcodeStrip::kHeight * 4, 0x80);
  WriteBarcode(value, bgra.data(), BarcodeStrip::kWidth * 4);
  return bgra;
}

TEST(BarcodeStrip, WrittenStripReadsBackFromRectanglesAndFromScaledLuma) {
  const uint32_t value = 0xA5C3'0F01;
  const auto bgra = StripImage(value);
  BarcodeStrip fromTiles;
  EXPECT_FALSE(fromTiles.Decode());  // all black: the markers are wrong
  // Two lossless rectangles, the second overlapping the strip's end and reaching past it.
  fromTiles.CopyRect(bgra.data(), 0, 0, 144, 8);
  std::vector<uint8_t> right(200 * 8 * 4, 0);
  for (int row = 0; row < 8; ++row) {
    std::copy_n(bgra.begin() + (row * 288 + 144) * 4, 144 * 4, right.begin() + row * 200 * 4);
  }
  fromTiles.CopyRect(right.data(), 144, 0, 200, 8);
  EXPECT_EQ(fromTiles.Decode(), value);

  // The same strip seen in video at half resolution: only the luma at the scaled sample points counts.
  const uint32_t dw = 640, dh = 360, w = 320, h = 180;
  std::vector<uint8_t> luma(w * h, 0);
  for (uint32_t i = 0; i < 36; ++i) {
    const uint8_t* px = &bgra[(4 * 288 + 8 * i + 4) * 4];
    luma[(4 * h / dh) * w + w * (8 * i + 4) / dw] = px[0] == 255 ? 126 : 125;  // the thresholds
  }
  BarcodeStrip fromVideo;
  fromVideo.SampleLuma(luma.data(), w, h, dw, dh);
  EXPECT_EQ(fromVideo.Decode(), value);
}

TEST(BarcodeStrip, ChannelSumThresholdIs387) {
  auto bgra = StripImage(0xFFFF'FFFF);
  BarcodeStrip strip;
  // Cell 2 (the top bit) at a channel sum of 386 reads black, 387 white.
  for (const auto& [sum, bit] : {std::pair{386, 0u}, std::pair{387, 1u}}) {
    uint8_t* p = &bgra[(4 * 288 + 8 * 2 + 4) * 4];
    p[0] = 129, p[1] = 129, p[2] = static_cast<uint8_t>(sum - 258);
    strip.CopyRect(bgra.data(), 0, 0, 288, 8);
    ASSERT_TRUE(strip.Decode());
    EXPECT_EQ(*strip.Decode() >> 31, bit) << sum;
  }
}

TEST(BarcodeLatency, OneSamplePerTimestampAndOnlyBelowThirtySeconds) {
  BarcodeLatency latency;
  EXPECT_EQ(latency.OnDecoded(1000, 1040), 40u);
  EXPECT_FALSE(latency.OnDecoded(1000, 1050));  // same strip on a later present
  EXPECT_EQ(latency.OnDecoded(1100, 1120), 20u);
  EXPECT_FALSE(latency.OnDecoded(5000, 35000));  // 30000 ms: too old
  EXPECT_FALSE(latency.OnDecoded(5000, 5001));   // was the previous value, still counted once
  EXPECT_FALSE(latency.OnDecoded(9000, 8000));   // from the future
  EXPECT_EQ(latency.OnDecoded(0xFFFF'FFF0, 0x10), 0x20u);  // across the 32-bit wrap
}

}  // namespace
}  // namespace quennix
