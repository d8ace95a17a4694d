/*
 * Walks the output pixels rather than the picture's, so each painted pixel takes one nearest
 * source sample at any scale. Skipped cells keep their old bytes.
 */
#include "platform/nv12_to_bgra.h"

#include <algorithm>
#include <cstddef>

namespace quennix {
namespace {

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

void PaintNv12IntoVideoCells(const uint8_t* nv12, uint32_t width, uint32_t height, const uint8_t* mask, uint32_t cols,
                             uint32_t rows, uint8_t* bgra, uint32_t dw, uint32_t dh) {
  // Zero sizes must stop here, as dw and dh are divisors below.
  if (!nv12 || !bgra || width == 0 || height == 0 || dw == 0 || dh == 0) return;
  const uint8_t* luma = nv12;
  const uint8_t* chroma = nv12 + size_t{width} * height;
  // Odd widths round up to whole U/V pairs: 5 luma columns have 6 chroma bytes per row.
  const size_t chromaRow = (size_t{width} + 1) & ~size_t{1};
  for (uint32_t y = 0; y < dh; ++y) {
    const uint32_t sy = static_cast<uint32_t>(uint64_t{y} * height / dh);
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t cell = (y / 64) * cols + x / 64;
      // Without a mask every pixel is painted; with one, pixels beyond its grid are left alone.
      if (mask && (x / 64 >= cols || y / 64 >= rows || mask[cell] == 1)) continue;
      const uint32_t sx = static_cast<uint32_t>(uint64_t{x} * width / dw);
      // Fixed point, 16 fractional bits: 1.164, 1.793, 0.213, 0.533, 2.112.
      const int c = (luma[size_t{sy} * width + sx] - 16) * 76284;
      const uint8_t* uv = chroma + (sy / 2) * chromaRow + (sx / 2) * 2;
      const int u = uv[0] - 128, v = uv[1] - 128;
      uint8_t* px = bgra + (size_t{y} * dw + x) * 4;
      px[0] = Clamp((c + 138412 * u + 32768) >> 16);
      px[1] = Clamp((c - 13959 * u - 34931 * v + 32768) >> 16);
      px[2] = Clamp((c + 117504 * v + 32768) >> 16);
      px[3] = 255;
    }
  }
}

}  // namespace quennix
