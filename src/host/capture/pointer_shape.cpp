#include "host/capture/pointer_shape.h"

#include <cstring>

namespace quennix {
namespace {

bool MaskBit(const uint8_t* row, uint32_t x) { return (row[x / 8] & (0x80 >> (x % 8))) != 0; }

void ConvertMonochrome(uint32_t width, uint32_t height, uint32_t pitch, const uint8_t* bytes,
                       ConvertedPointerShape& out) {
  const uint32_t half = height / 2;
  out.width = width;
  out.height = half;
  out.bgra.assign(size_t(width) * half * 4, 0);
  for (uint32_t y = 0; y < half; ++y) {
    const uint8_t* andRow = bytes + size_t(y) * pitch;
    const uint8_t* xorRow = bytes + size_t(y + half) * pitch;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &out.bgra[(size_t(y) * width + x) * 4];
      const bool a = MaskBit(andRow, x), b = MaskBit(xorRow, x);
      if (!a && b) {
        std::memset(px, 255, 4);  // white
      } else if (!(a && !b)) {
        px[3] = 255;  // black; screen inversion is shown as black as well
      }  // AND 1, XOR 0: transparent, already zero
    }
  }
}

void ConvertColour(uint32_t width, uint32_t height, uint32_t pitch, const uint8_t* bytes, bool masked,
                   ConvertedPointerShape& out) {
  out.width = width;
  out.height = height;
  out.bgra.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = bytes + size_t(y) * pitch;
    uint8_t* dst = &out.bgra[size_t(y) * width * 4];
    std::memcpy(dst, src, size_t(width) * 4);
    if (!masked) continue;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = dst + x * 4;
      px[3] = (px[3] != 0 && px[0] == 0 && px[1] == 0 && px[2] == 0) ? 0 : 255;
    }
  }
}

}  // namespace

bool ConvertPointerShape(uint8_t type, uint32_t width, uint32_t height, uint32_t pitch, const uint8_t* bytes,
                         size_t count, ConvertedPointerShape& out) {
  out = ConvertedPointerShape{};
  if (bytes == nullptr || width == 0 || height == 0 || width > kMaxPointerSide || height > kMaxPointerSide ||
      pitch == 0 || uint64_t(height) * pitch > count)
    return false;
  switch (type) {
    case 1:
      if (height % 2 != 0 || pitch < (width + 7) / 8) return false;
      ConvertMonochrome(width, height, pitch, bytes, out);
      return true;
    case 2:
    case 4:
      if (pitch < uint64_t(width) * 4) return false;
      ConvertColour(width, height, pitch, bytes, type == 4, out);
      return true;
    default:
      return false;
  }
}

}  // namespace quennix
