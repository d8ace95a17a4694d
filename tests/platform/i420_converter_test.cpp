// BGRA to 4:2:0 as the video encoder gets it: exact limited-range values at the same size
// (white stays white, every grey neutral), the scaler keeping them within a step, and odd or
// unaligned sizes read only inside their rows.
#include "platform/i420_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace quennix {
namespace {

std::vector<uint8_t> Solid(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = b, px[i + 1] = g, px[i + 2] = r, px[i + 3] = 255;
  return px;
}

struct Colour {
  const char* name;
  uint8_t b, g, r;
  uint8_t y, u, v;
};

TEST(I420Converter, SolidColoursGiveTheirLimitedRangeValues) {
  const Colour colours[] = {
      {"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
      {"grey 128", 128, 128, 128, 126, 128, 128}, {"grey 1", 1, 1, 1, 17, 128, 128},
      {"grey 254", 254, 254, 254, 234, 128, 128}, {"red", 0, 0, 255, 63, 102, 240},
      {"green", 0, 255, 0, 172, 42, 26},         {"blue", 255, 0, 0, 32, 240, 118},
  };
  for (const Colour& c : colours) {
    // The scaled path (libswscale) is allowed one step of rounding.
    for (const auto& [srcW, srcH, dstW, dstH, tolerance] :
         {std::tuple{64u, 32u, 64u, 32u, 0}, std::tuple{96u, 48u, 64u, 32u, 1}}) {
      const auto px = Solid(srcW, srcH, c.b, c.g, c.r);
      I420Converter conv;
      ASSERT_TRUE(conv.Configure(srcW, srcH, dstW, dstH));
      I420Picture out;
      ASSERT_TRUE(conv.Convert(px.data(), srcW * 4, out));
      ASSERT_EQ(out.y.size(), size_t{dstW} * dstH);
      ASSERT_EQ(out.u.size(), size_t{dstW / 2} * (dstH / 2));
      for (size_t i = 0; i < out.y.size(); ++i) ASSERT_LE(std::abs(out.y[i] - c.y), tolerance) << c.name << " Y";
      for (size_t i = 0; i < out.u.size(); ++i) {
        ASSERT_LE(std::abs(out.u[i] - c.u), tolerance) << c.name << " U " << int(out.u[i]);
        ASSERT_LE(std::abs(out.v[i] - c.v), tolerance) << c.name << " V " << int(out.v[i]);
      }
    }
  }
}

TEST(I420Converter, EveryGreyIsNeutral) {
  for (int g = 0; g < 256; ++g) {
    EXPECT_EQ(I420Converter::ChromaU(g, g, g), 128) << g;
    EXPECT_EQ(I420Converter::ChromaV(g, g, g), 128) << g;
  }
}

// Each source exactly as large as its pixels (no slack after the last row), so a read past it
// shows under ASan; odd sides are encoded one pixel larger with the edge repeated.
TEST(I420Converter, OddAndUnalignedSizesStayInsideTheSource) {
  struct Case {
    uint32_t srcW, srcH, dstW, dstH;
  };
  for (const Case& c : {Case{33, 17, 34, 18}, Case{1366, 767, 1366, 768}, Case{641, 361, 480, 270}, Case{17, 15, 16, 16},
                        Case{1920, 1080, 1440, 810}}) {
    auto px = std::make_unique<uint8_t[]>(size_t{c.srcW} * c.srcH * 4);
    for (size_t i = 0; i < size_t{c.srcW} * c.srcH * 4; ++i) px[i] = static_cast<uint8_t>(i * 7);
    // The last column and row white, so that the repeated edge can be seen.
    for (uint32_t y = 0; y < c.srcH; ++y)
      for (int k = 0; k < 3; ++k) px[(size_t{y} * c.srcW + c.srcW - 1) * 4 + k] = 255;
    for (uint32_t x = 0; x < c.srcW; ++x)
      for (int k = 0; k < 3; ++k) px[(size_t{c.srcH - 1} * c.srcW + x) * 4 + k] = 255;
    I420Converter conv;
    ASSERT_TRUE(conv.Configure(c.srcW, c.srcH, c.dstW, c.dstH)) << c.srcW << "x" << c.srcH;
    I420Picture out;
    ASSERT_TRUE(conv.Convert(px.get(), c.srcW * 4, out));
    EXPECT_EQ(out.width, c.dstW);
    EXPECT_EQ(out.height, c.dstH);
    if (c.dstW == c.srcW + 1) {
      EXPECT_EQ(out.y[c.dstW - 1], 235);  // the repeated last column
    }
    if (c.dstH == c.srcH + 1) {
      EXPECT_EQ(out.y[size_t{c.dstH - 1} * c.dstW], 235);  // and last row
    }
  }
  I420Converter conv;
  EXPECT_FALSE(conv.Configure(32, 32, 31, 32));  // 4:2:0 output must be even
  EXPECT_FALSE(conv.Configure(0, 32, 32, 32));
}

}  // namespace
}  // namespace quennix
