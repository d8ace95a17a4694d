#pragma once
// The barcode latency probe: a strip of 36 black-and-white 8 x 8 cells in the top-left corner of
// the host's desktop carries a 32-bit millisecond timestamp of the monotonic clock (markers white,
// black at cells 0, 1 and black, white at 34, 35; cells 2..33 the bits, most significant first).
// A test scene on the host draws it with WriteBarcode; the viewer collects the strip from lossless
// rectangles and decoded video and reads it after every present.
#include <cstdint>
#include <mutex>
#include <optional>

namespace quennix {

// Milliseconds of the clock both ends use (CLOCK_MONOTONIC), truncated to 32 bits.
uint32_t BarcodeClockMs();

// Draws the strip for value into a BGRA image (stride in bytes) of at least 288 x 8 pixels.
void WriteBarcode(uint32_t value, uint8_t* bgra, uint32_t stride);

class BarcodeStrip {
 public:
  static constexpr uint32_t kWidth = 288, kHeight = 8, kCells = 36;

  // Luma of a decoded picture (w x h, pitch w) that shows a dw x dh desktop, maybe scaled.
  void SampleLuma(const uint8_t* luma, uint32_t w, uint32_t h, uint32_t dw, uint32_t dh);
  // A lossless BGRA rectangle (rows packed) at (x, y) of the desktop.
  void CopyRect(const uint8_t* bgra, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
  // The timestamp when the markers are right.
  std::optional<uint32_t> Decode() const;

 private:
  bool WhiteAt(uint32_t cell) const;
  mutable std::mutex mutex_;
  uint32_t pixels_[kWidth * kHeight] = {};
};

// One latency sample per new timestamp: the difference to now when it is below 30 s (a timestamp
// from the future wraps to a large value and is dropped); the same value on later presents adds none.
class BarcodeLatency {
 public:
  std::optional<uint32_t> OnDecoded(uint32_t value, uint32_t nowMs);

 private:
  std::optional<uint32_t> previous_;
};

}  // namespace quennix
