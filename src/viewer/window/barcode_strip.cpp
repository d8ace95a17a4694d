/*
 * Draws a 32-bit timestamp as black and white cells, collects such a strip from pictures and
 * rectangles, and reads it back. SampleLuma and CopyRect write into one shared pixel buffer under
 * the mutex, and Decode reads the centre pixel of each cell from it. BarcodeLatency then turns a
 * decoded value into a latency.
 */
#include "viewer/window/barcode_strip.h"

#include <algorithm>
#include <cstring>

#include "core/clock.h"

namespace quennix {

namespace {
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

bool CellWhite(uint32_t value, uint32_t cell) {
  if (cell == 0 || cell == 35) return true;
  if (cell == 1 || cell == 34) return false;
  // Cell 2 takes bit 31 and cell 33 takes bit 0. The markers must be handled first, as cell 0
  // would shift by 33, beyond the width of the value.
  return (value >> (33 - cell)) & 1u;
}
}  // namespace

uint32_t BarcodeClockMs() { return static_cast<uint32_t>(NowMicros() / 1000); }

void WriteBarcode(uint32_t value, uint8_t* bgra, uint32_t stride) {
  for (uint32_t row = 0; row < BarcodeStrip::kHeight; ++row) {
    uint8_t* line = bgra + size_t{row} * stride;
    for (uint32_t cell = 0; cell < BarcodeStrip::kCells; ++cell) {
      const uint8_t level = CellWhite(value, cell) ? 255 : 0;
      for (uint32_t px = 0; px < 8; ++px) {
        uint8_t* p = line + (cell * 8 + px) * 4;
        p[0] = p[1] = p[2] = level;
        p[3] = 255;
      }
    }
  }
}

void BarcodeStrip::SampleLuma(const uint8_t* luma, uint32_t w, uint32_t h, uint32_t dw, uint32_t dh) {
  if (luma == nullptr || w == 0 || h == 0 || dw == 0 || dh == 0) return;
  std::lock_guard lock(mutex_);
  // Scales the centre of the strip to the picture: for a 1920 x 1080 desktop decoded at 960 x 540,
  // row 4 becomes 2 and column 284 becomes 142.
  const uint64_t row = std::min<uint64_t>(uint64_t{4} * h / dh, h - 1);
  for (uint32_t i = 0; i < kCells; ++i) {
    const uint64_t column = std::min<uint64_t>(uint64_t{w} * (8 * i + 4) / dw, w - 1);
    pixels_[4 * kWidth + 8 * i + 4] = luma[row * w + column] <= 125 ? kBlack : kWhite;
  }
}

void BarcodeStrip::CopyRect(const uint8_t* bgra, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (bgra == nullptr || x >= kWidth || y >= kHeight) return;
  std::lock_guard lock(mutex_);
  const uint32_t rows = std::min(h, kHeight - y), cols = std::min(w, kWidth - x);
  for (uint32_t i = 0; i < rows; ++i) {
    // Source rows advance by the full w even when clipped: at x = 280 with w = 64, only 8 pixels
    // of each row are copied.
    std::memcpy(&pixels_[(y + i) * kWidth + x], bgra + (size_t{i} * w) * 4, size_t{cols} * 4);
  }
}

bool BarcodeStrip::WhiteAt(uint32_t cell) const {
  const uint32_t p = pixels_[4 * kWidth + 8 * cell + 4];
  // The three colour bytes are summed without alpha, so grey 129 (sum 387) is white and 128 (384)
  // is black.
  return (p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF) >= 387;
}

std::optional<uint32_t> BarcodeStrip::Decode() const {
  std::lock_guard lock(mutex_);
  if (!WhiteAt(0) || WhiteAt(1) || WhiteAt(34) || !WhiteAt(35)) return std::nullopt;
  uint32_t value = 0;
  for (uint32_t cell = 2; cell <= 33; ++cell) value = (value << 1) | (WhiteAt(cell) ? 1u : 0u);
  return value;
}

std::optional<uint32_t> BarcodeLatency::OnDecoded(uint32_t value, uint32_t nowMs) {
  const bool fresh = !previous_ || *previous_ != value;
  previous_ = value;
  // Unsigned subtraction survives the clock's wrap: value 4294967290 read at 10 gives 16.
  const uint32_t d = nowMs - value;
  if (!fresh || d >= 30000) return std::nullopt;
  return d;
}

}  // namespace quennix
