#pragma once
// Desktop-like pictures for encoder tests and benchmarks: text-like (a few colours in glyph-like
// strokes on a plain background) and photo-like (smooth gradients with noise, thousands of colours).
#include <cstdint>

namespace quennix::test {

inline uint32_t Noise(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// 0xRRGGBB.
inline uint32_t TextLikePixel(uint32_t x, uint32_t y) {
  const uint32_t line = y / 18, inLine = y % 18, glyph = x / 9, inGlyph = x % 9;
  if (inLine >= 14 || inGlyph >= 7 || (Noise(glyph, line) & 7) == 0) return 0xFAFAFA;  // spacing
  const bool ink = (Noise(glyph * 16 + inGlyph, line * 32 + inLine) & 3) == 0 || inGlyph == (glyph % 5);
  if (!ink) return 0xFAFAFA;
  return (line % 7 == 3) ? 0x1060C0 : 0x202020;  // links in blue, text in near-black
}

inline uint32_t PhotoLikePixel(uint32_t x, uint32_t y) {
  const uint32_t n = Noise(x, y);
  const uint32_t r = ((x * 255) / 1920 + (n & 15)) & 0xFF;
  const uint32_t g = ((y * 255) / 1080 + ((n >> 4) & 15)) & 0xFF;
  const uint32_t b = (((x + y) * 128) / 3000 + ((n >> 8) & 31)) & 0xFF;
  return r << 16 | g << 8 | b;
}

// BGRA bytes, alpha 255, as the capture delivers them.
inline void StoreBgra(uint8_t* px, uint32_t rgb) {
  px[0] = uint8_t(rgb), px[1] = uint8_t(rgb >> 8), px[2] = uint8_t(rgb >> 16), px[3] = 255;
}

}  // namespace quennix::test
