#include "viewer/bgra_canvas.h"

#include <cstring>

namespace quennix {

void BgraCanvas::Resize(uint32_t width, uint32_t height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  // The old picture goes before the new one is made, and a smaller one keeps no room of the old:
  // a host alternating between large sizes must not hold two pictures at once.
  std::vector<uint8_t>().swap(pixels_);
  pixels_.assign(size_t{width} * height * 4, 0);
}

bool BgraCanvas::Paint(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (pixels == nullptr || uint64_t{x} + w > width_ || uint64_t{y} + h > height_) return false;
  for (uint32_t row = 0; row < h; ++row) std::memcpy(At(x, y + row), pixels + size_t{row} * w * 4, size_t{w} * 4);
  return true;
}

bool BgraCanvas::Move(const MoveRect& m) {
  if (uint32_t{m.srcX} + m.width > width_ || uint32_t{m.dstX} + m.width > width_ ||
      uint32_t{m.srcY} + m.height > height_ || uint32_t{m.dstY} + m.height > height_) {
    return false;
  }
  std::vector<uint8_t> copy(size_t{m.width} * m.height * 4);
  for (uint32_t row = 0; row < m.height; ++row)
    std::memcpy(copy.data() + size_t{row} * m.width * 4, At(m.srcX, m.srcY + row), size_t{m.width} * 4);
  for (uint32_t row = 0; row < m.height; ++row)
    std::memcpy(At(m.dstX, m.dstY + row), copy.data() + size_t{row} * m.width * 4, size_t{m.width} * 4);
  return true;
}

}  // namespace quennix
