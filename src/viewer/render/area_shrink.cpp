/*
 * Shrinks a rectangle of a BGRA picture with a box filter, first across each source row and then
 * down the filtered rows. MakeAreaAxis turns the sizes of one axis into three texel indices and
 * three weights per target pixel; AreaShrinkRect applies one such table per axis and spreads a
 * large rectangle over threads. The tables are only read while the threads run and each band
 * writes its own target rows, so the work needs no lock.
 */
#include "viewer/render/area_shrink.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

namespace quennix {

// 1920 to 1280 gives 1.5 and fits; 1920 to 1920 gives 1 and 1920 to 900 gives about 2.13, so
// neither does.
bool AreaShrinkFits(uint32_t source, uint32_t target) {
  if (source == 0 || target == 0) return false;
  const float ratio = static_cast<float>(source) / static_cast<float>(target);
  return ratio > 1.001f && ratio <= 2.0f;
}

AreaAxis MakeAreaAxis(uint32_t source, uint32_t target) {
  AreaAxis axis;
  axis.source = source;
  axis.target = target;
  axis.index.resize(size_t{target} * 3);
  axis.weight.resize(size_t{target} * 3);
  const float ratio = static_cast<float>(source) / static_cast<float>(std::max(target, 1u));
  const float r = std::clamp(ratio, 1.001f, 2.0f);
  const uint32_t last = source == 0 ? 0 : source - 1;
  for (uint32_t i = 0; i < target; ++i) {
    // The footprint starts half its width before the pixel's centre. For 3 texels onto 2 pixels,
    // pixel 1 starts at 1.5 and covers half of texel 1 and all of texel 2: weights 1/3, 2/3 and 0.
    const float from = (static_cast<float>(i) + 0.5f) * ratio - 0.5f * r;
    const float i0 = std::floor(from);
    const float w[3] = {i0 + 1.0f - from, std::min(from + r, i0 + 2.0f) - (i0 + 1.0f),
                        std::max(from + r - (i0 + 2.0f), 0.0f)};
    for (int k = 0; k < 3; ++k) {
      // Raised to 0 while still a float, since converting a negative float to unsigned is
      // undefined.
      const float texel = std::max(i0 + static_cast<float>(k), 0.0f);
      axis.index[size_t{i} * 3 + k] = std::min(static_cast<uint32_t>(texel), last);
      axis.weight[size_t{i} * 3 + k] = w[k] / r;
    }
  }
  return axis;
}

namespace {

// Source row `row` filtered across the target columns [x0, x1), three floats a pixel.
void FilterAcross(const uint8_t* row, const AreaAxis& xs, uint32_t x0, uint32_t x1, float* out) {
  for (uint32_t x = x0; x < x1; ++x, out += 3) {
    const uint32_t* ix = &xs.index[size_t{x} * 3];
    const float* wx = &xs.weight[size_t{x} * 3];
    const uint8_t* a = row + size_t{ix[0]} * 4;
    const uint8_t* b = row + size_t{ix[1]} * 4;
    const uint8_t* c = row + size_t{ix[2]} * 4;
    for (int ch = 0; ch < 3; ++ch) out[ch] = a[ch] * wx[0] + b[ch] * wx[1] + c[ch] * wx[2];
  }
}

void ShrinkBand(const uint8_t* src, size_t srcStride, const AreaAxis& xs, const AreaAxis& ys, uint32_t x0,
                uint32_t y0, uint32_t x1, uint32_t y1, uint8_t* dst, size_t dstStride) {
  // Each source row is filtered across once and kept while the target rows below still read it.
  const uint32_t first = ys.index[size_t{y0} * 3], last = ys.index[size_t{y1 - 1} * 3 + 2];
  const size_t width = x1 - x0;
  // Indices rise along the axis, so first and last bound every row the band reads.
  std::vector<float> across(size_t{last - first + 1} * width * 3);
  for (uint32_t row = first; row <= last; ++row)
    FilterAcross(src + size_t{row} * srcStride, xs, x0, x1, &across[size_t{row - first} * width * 3]);
  for (uint32_t y = y0; y < y1; ++y) {
    const float* wy = &ys.weight[size_t{y} * 3];
    const float* r0 = &across[size_t{ys.index[size_t{y} * 3] - first} * width * 3];
    const float* r1 = &across[size_t{ys.index[size_t{y} * 3 + 1] - first} * width * 3];
    const float* r2 = &across[size_t{ys.index[size_t{y} * 3 + 2] - first} * width * 3];
    uint8_t* out = dst + size_t{y} * dstStride + size_t{x0} * 4;
    for (size_t i = 0; i < width * 3; i += 3, out += 4) {
      for (int ch = 0; ch < 3; ++ch) {
        const float v = r0[i + ch] * wy[0] + r1[i + ch] * wy[1] + r2[i + ch] * wy[2];
        // Adding a half makes the cut to an integer round to nearest: 127.6 becomes 128.
        out[ch] = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
      }
      out[3] = 0xFF;
    }
  }
}

}  // namespace

void AreaShrinkRect(const uint8_t* src, size_t srcStride, const AreaAxis& xs, const AreaAxis& ys, uint32_t x0,
                    uint32_t y0, uint32_t x1, uint32_t y1, uint8_t* dst, size_t dstStride) {
  x1 = std::min(x1, xs.target);
  y1 = std::min(y1, ys.target);
  if (x0 >= x1 || y0 >= y1) return;
  // A large rectangle is split into bands of rows on a few threads, so that a big change (a
  // scrolled terminal) reaches the window about as soon as the rasteriser would have drawn it.
  constexpr size_t kPixelsPerBand = 128 * 1024;
  const size_t pixels = size_t{x1 - x0} * (y1 - y0);
  // 400 x 400 pixels stay in one band; 1280 x 800 would give seven and is held to four.
  const uint32_t bands = static_cast<uint32_t>(std::clamp<size_t>(pixels / kPixelsPerBand, 1, kMaxBands));
  if (bands == 1) {
    ShrinkBand(src, srcStride, xs, ys, x0, y0, x1, y1, dst, dstStride);
    return;
  }
  std::vector<std::thread> helpers;
  const uint32_t rows = y1 - y0;
  for (uint32_t b = 1; b < bands; ++b) {
    // Neighbouring bands share the same rounded bound, so no row is missed or done twice: 10 rows
    // in 4 bands split at 2, 5 and 7.
    const uint32_t from = y0 + rows * b / bands, to = y0 + rows * (b + 1) / bands;
    helpers.emplace_back(ShrinkBand, src, srcStride, std::cref(xs), std::cref(ys), x0, from, x1, to, dst, dstStride);
  }
  ShrinkBand(src, srcStride, xs, ys, x0, y0, x1, y0 + rows / bands, dst, dstStride);
  // The helpers borrow xs and ys by reference, so they must end before this call returns.
  for (std::thread& t : helpers) t.join();
}

}  // namespace quennix
