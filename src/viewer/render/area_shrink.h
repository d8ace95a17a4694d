#pragma once
// The canvas drawn smaller than its size with the area filter, computed on the CPU for a rectangle
// of the target: each target pixel is the box average of its footprint (at most two canvas texels
// wide per axis), the same taps and weights as the renderer's shrinking program.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quennix {

// Per target pixel of one axis, the three source texels its footprint covers and their weights.
struct AreaAxis {
  std::vector<uint32_t> index;  // 3 per target pixel, cut at the last texel
  std::vector<float> weight;    // 3 per target pixel
  uint32_t source = 0, target = 0;
};

// Whether the shrinking program's taps give this axis a plain box average (1.001 < ratio <= 2).
bool AreaShrinkFits(uint32_t source, uint32_t target);
AreaAxis MakeAreaAxis(uint32_t source, uint32_t target);

// At most this many threads share one rectangle.
constexpr size_t kMaxBands = 4;

// Target pixels [x0, x1) x [y0, y1) from the BGRA source (rows of srcStride bytes) into dst (rows
// of dstStride bytes, target coordinates); alpha is written 255.
void AreaShrinkRect(const uint8_t* src, size_t srcStride, const AreaAxis& xs, const AreaAxis& ys, uint32_t x0,
                    uint32_t y0, uint32_t x1, uint32_t y1, uint8_t* dst, size_t dstStride);

}  // namespace quennix
