// The area filter on the CPU against the exact box average of each target pixel's footprint.
#include "viewer/render/area_shrink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace quennix {
namespace {

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> bgra;
  const uint8_t* At(uint32_t x, uint32_t y) const { return &bgra[(size_t(y) * width + x) * 4]; }
};

Picture Noise(uint32_t w, uint32_t h) {
  std::mt19937 random(w * 7919 + h);
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint8_t& b : p.bgra) b = uint8_t(random());
  return p;
}

// The exact average over target pixel i's footprint [i r, (i + 1) r) of one axis.
std::vector<std::pair<uint32_t, double>> Footprint(uint32_t i, uint32_t source, uint32_t target) {
  const double r = double(source) / target;
  std::vector<std::pair<uint32_t, double>> taps;
  for (uint32_t j = uint32_t(std::floor(i * r)); j < source && j < (i + 1) * r; ++j) {
    const double overlap = std::min(j + 1.0, (i + 1) * r) - std::max(double(j), i * r);
    if (overlap > 0) taps.push_back({j, overlap / r});
  }
  return taps;
}

TEST(AreaShrinkTest, FitsOnlyShrinkingByAtMostHalf) {
  const struct {
    uint32_t source, target;
    bool fits;
  } cases[] = {{1920, 1600, true}, {200, 100, true}, {201, 100, false}, {100, 100, false}, {1001, 1000, false},
               {100, 200, false}, {0, 10, false}, {10, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(c.fits, AreaShrinkFits(c.source, c.target)) << c.source << " -> " << c.target;
}

// 1080p into 1600 x 900 is split across threads; the small cases are not.
TEST(AreaShrinkTest, EveryTargetPixelIsTheBoxAverageOfItsFootprint) {
  const struct {
    uint32_t sw, sh, tw, th;
  } cases[] = {{1920, 1080, 1600, 900}, {256, 192, 160, 120}, {320, 200, 160, 100}, {97, 61, 60, 40}};
  for (const auto& c : cases) {
    const Picture src = Noise(c.sw, c.sh);
    Picture dst{c.tw, c.th, std::vector<uint8_t>(size_t(c.tw) * c.th * 4)};
    const AreaAxis xs = MakeAreaAxis(c.sw, c.tw), ys = MakeAreaAxis(c.sh, c.th);
    AreaShrinkRect(src.bgra.data(), size_t(c.sw) * 4, xs, ys, 0, 0, c.tw, c.th, dst.bgra.data(), size_t(c.tw) * 4);
    int worst = 0;
    for (uint32_t y = 0; y < c.th; ++y) {
      const auto fy = Footprint(y, c.sh, c.th);
      for (uint32_t x = 0; x < c.tw; ++x) {
        const auto fx = Footprint(x, c.sw, c.tw);
        for (int ch = 0; ch < 3; ++ch) {
          double sum = 0;
          for (const auto& [sy, wy] : fy)
            for (const auto& [sx, wx] : fx) sum += wx * wy * src.At(sx, sy)[ch];
          worst = std::max(worst, std::abs(int(std::lround(sum)) - int(dst.At(x, y)[ch])));
        }
        ASSERT_EQ(0xFF, dst.At(x, y)[3]);
      }
    }
    EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
  }
}

TEST(AreaShrinkTest, ARectangleAloneGivesTheSamePixelsAsTheWholeAndNothingElse) {
  const Picture src = Noise(1920, 1080);
  const AreaAxis xs = MakeAreaAxis(1920, 1600), ys = MakeAreaAxis(1080, 900);
  std::vector<uint8_t> whole(size_t(1600) * 900 * 4), part(size_t(1600) * 900 * 4, 7);
  AreaShrinkRect(src.bgra.data(), 1920 * 4, xs, ys, 0, 0, 1600, 900, whole.data(), 1600 * 4);
  // Large enough to be split across threads, and one past the edges (cut there).
  AreaShrinkRect(src.bgra.data(), 1920 * 4, xs, ys, 101, 37, 1700, 1000, part.data(), 1600 * 4);
  for (uint32_t y = 0; y < 900; ++y)
    for (uint32_t x = 0; x < 1600; ++x) {
      const size_t at = (size_t(y) * 1600 + x) * 4;
      if (x >= 101 && y >= 37) {
        ASSERT_EQ(0, std::memcmp(&whole[at], &part[at], 4)) << x << "," << y;
      } else {
        ASSERT_EQ(7, part[at]) << x << "," << y << " is outside the rectangle";
      }
    }
}

}  // namespace
}  // namespace quennix
