#pragma once
// Cell contents for the codec's tests and benchmarks: BGRA blocks with a padded row pitch and
// random alpha (which the codec must ignore).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace quennix::testcells {

struct TestCell {
  int width = 0;
  int height = 0;
  size_t pitch = 0;
  std::vector<uint8_t> bytes;

  const uint8_t* data() const { return bytes.data(); }
  uint8_t* Pixel(int x, int y) { return bytes.data() + static_cast<size_t>(y) * pitch + 4 * static_cast<size_t>(x); }
  const uint8_t* Pixel(int x, int y) const {
    return bytes.data() + static_cast<size_t>(y) * pitch + 4 * static_cast<size_t>(x);
  }
};

// Padding bytes get a pattern of their own so that an encoder reading them changes its output.
inline TestCell BlankCell(int width, int height, size_t paddingBytes, std::mt19937& rng) {
  TestCell cell{width, height, 4 * static_cast<size_t>(width) + paddingBytes, {}};
  cell.bytes.resize(cell.pitch * static_cast<size_t>(height));
  for (auto& b : cell.bytes) b = static_cast<uint8_t>(rng());
  return cell;
}

inline void SetPixel(TestCell& cell, int x, int y, uint32_t bgr, uint8_t alpha) {
  uint8_t* p = cell.Pixel(x, y);
  p[0] = static_cast<uint8_t>(bgr);
  p[1] = static_cast<uint8_t>(bgr >> 8);
  p[2] = static_cast<uint8_t>(bgr >> 16);
  p[3] = alpha;
}

inline std::vector<uint32_t> DistinctColours(size_t count, std::mt19937& rng) {
  std::vector<uint32_t> colours;
  std::unordered_set<uint32_t> seen;
  while (colours.size() < count) {
    const uint32_t c = rng() & 0xFFFFFF;
    if (seen.insert(c).second) colours.push_back(c);
  }
  return colours;
}

// Exactly min(colours, width x height) distinct colours. Scattered: each pixel picks a colour at
// random; otherwise the colours lie in bands along the scan order, as in gradients and text runs.
inline TestCell PaletteCell(int width, int height, size_t colours, bool scattered, size_t paddingBytes,
                            std::mt19937& rng) {
  TestCell cell = BlankCell(width, height, paddingBytes, rng);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t n = std::min(colours, pixels);
  const auto palette = DistinctColours(n, rng);
  std::vector<size_t> order(pixels);
  for (size_t i = 0; i < pixels; ++i) order[i] = scattered ? (i < n ? i : rng() % n) : i * n / pixels;
  if (scattered) std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < pixels; ++i) {
    SetPixel(cell, static_cast<int>(i % width), static_cast<int>(i / width), palette[order[i]],
             static_cast<uint8_t>(rng()));
  }
  return cell;
}

// Dark glyph-like strokes on a light background with one accent colour: few colours, long runs.
inline TestCell TextCell(int width, int height, std::mt19937& rng) {
  TestCell cell = BlankCell(width, height, 0, rng);
  const uint32_t ink[] = {0xFFFFFF, 0x202020, 0x808080, 0xC04000};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t c = ink[0];
      const bool line = (y % 16) >= 3 && (y % 16) <= 12;
      if (line && (rng() % 5 == 0 || (x % 7 == 0 && rng() % 2 == 0))) c = ink[1 + rng() % 2];
      if (line && y % 16 == 12 && x % 9 < 4) c = ink[3];
      SetPixel(cell, x, y, c, 255);
    }
  }
  return cell;
}

// A smooth two-axis gradient with a little dithering, as in UI backgrounds and shadows.
inline TestCell GradientCell(int width, int height, std::mt19937& rng) {
  TestCell cell = BlankCell(width, height, 0, rng);
  const int b0 = static_cast<int>(rng() % 128), g0 = static_cast<int>(rng() % 128), r0 = static_cast<int>(rng() % 128);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int d = static_cast<int>(rng() % 2);
      const uint32_t b = static_cast<uint32_t>((b0 + x + d) & 255), g = static_cast<uint32_t>((g0 + y) & 255),
                     r = static_cast<uint32_t>((r0 + (x + y) / 2) & 255);
      SetPixel(cell, x, y, r << 16 | g << 8 | b, 255);
    }
  }
  return cell;
}

// Photo-like content: a smooth field with sensor noise on every channel.
inline TestCell PhotoCell(int width, int height, std::mt19937& rng) {
  TestCell cell = BlankCell(width, height, 0, rng);
  std::normal_distribution<double> noise(0.0, 6.0);
  const double phase = static_cast<double>(rng() % 1000) / 100.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t c = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const double base = 128 + 60 * std::sin(phase + 0.05 * x * (ch + 1)) + 40 * std::cos(0.07 * y + ch);
        const int v = std::clamp(static_cast<int>(base + noise(rng)), 0, 255);
        c |= static_cast<uint32_t>(v) << (8 * ch);
      }
      SetPixel(cell, x, y, c, 255);
    }
  }
  return cell;
}

}  // namespace quennix::testcells
