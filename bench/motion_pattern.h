#pragma once
// The moving picture of the motion benchmarks: a smooth gradient that slides with the frame number,
// with fine grain over it, so that every frame differs everywhere and compresses like real video.
#include <cstdint>

namespace quennix::bench {

inline uint32_t MotionPixel(int x, int y, int frame) {
  const uint32_t v = uint32_t(x + frame * 7) * 73856093u ^ uint32_t(y + frame * 3) * 19349663u;
  const uint32_t grain = (v ^ (v >> 13)) & 0x1F1F1F;
  const uint32_t smooth = uint32_t(((x + frame * 5) * 3 + y) & 0xFF) << 16 | uint32_t((y * 2 + frame * 2) & 0xFF) << 8 |
                          uint32_t((x + frame * 5) & 0xFF);
  return smooth ^ grain;
}

}  // namespace quennix::bench
