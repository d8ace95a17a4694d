#include "viewer/render/area_shrink.h"

#include <algorithm>
#include <cmath>

namespace quennix {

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
    const float from = (static_cast<float>(i) + 0.5f) * ratio - 0.5f * r;
    const float i0 = std::floor(from);
    const float w[3] = {i0 + 1.0f - from, std::min(from + r, i0 + 2.0f) - (i0 + 1.0f),
                        std::max(from + r - (i0 + 2.0f), 0.0f)};
    for (int k = 0; k < 3; ++k) {
      const float texel = std::max(i0 + static_cast<float>(k), 0.0f);
      axis.index[size_t{i} * 3 + k] = std::min(static_cast<uint32_t>(texel), last);
      axis.weight[size_t{i} * 3 + k] = w[k] / r;
    }
  }
  return axis;
}

void AreaShrinkRect(const uint8_t* src, size_t srcStride, const AreaAxis& xs, const AreaAxis& ys, uint32_t x0,
                    uint32_t y0, uint32_t x1, uint32_t y1, uint8_t* dst, size_t dstStride) {
  x1 = std::min(x1, xs.target);
  y1 = std::min(y1, ys.target);
  if (x0 >= x1 || y0 >= y1) return;
  // The source rows of one target row filtered across first: three rows of (x1 - x0) pixels.
  const size_t width = x1 - x0;
  std::vector<float> across(width * 3 * 3);
  for (uint32_t y = y0; y < y1; ++y) {
    for (int k = 0; k < 3; ++k) {
      const uint8_t* row = src + size_t{ys.index[size_t{y} * 3 + k]} * srcStride;
      float* out = &across[(size_t(k) * width) * 3];
      for (uint32_t x = x0; x < x1; ++x, out += 3) {
        const uint32_t* ix = &xs.index[size_t{x} * 3];
        const float* wx = &xs.weight[size_t{x} * 3];
        const uint8_t* a = row + size_t{ix[0]} * 4;
        const uint8_t* b = row + size_t{ix[1]} * 4;
        const uint8_t* c = row + size_t{ix[2]} * 4;
        for (int ch = 0; ch < 3; ++ch) out[ch] = a[ch] * wx[0] + b[ch] * wx[1] + c[ch] * wx[2];
      }
    }
    const float* wy = &ys.weight[size_t{y} * 3];
    uint8_t* out = dst + size_t{y} * dstStride + size_t{x0} * 4;
    const float* r0 = &across[0];
    const float* r1 = &across[width * 3];
    const float* r2 = &across[width * 6];
    for (size_t i = 0; i < width * 3; i += 3, out += 4) {
      for (int ch = 0; ch < 3; ++ch) {
        const float v = r0[i + ch] * wy[0] + r1[i + ch] * wy[1] + r2[i + ch] * wy[2];
        out[ch] = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
      }
      out[3] = 0xFF;
    }
  }
}

}  // namespace quennix
