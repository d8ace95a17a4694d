#pragma once
// BGRA pictures for the video tests: a moving pattern with smooth and sharp parts.
#include <cstdint>

#include "platform/frame_image.h"

namespace quennix::test {

inline FrameImagePtr MovingPicture(uint32_t w, uint32_t h, uint32_t step) {
  FrameImagePtr image = FrameImage::Create(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->row(y);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t xs = x + step * 4;
      row[x * 4 + 0] = static_cast<uint8_t>((xs * 3 + y) & 0xFF);
      row[x * 4 + 1] = static_cast<uint8_t>(((xs / 16 + y / 16) % 2) ? 200 : 40);
      row[x * 4 + 2] = static_cast<uint8_t>((y * 2 + step) & 0xFF);
      row[x * 4 + 3] = 255;
    }
  }
  return image;
}

}  // namespace quennix::test
