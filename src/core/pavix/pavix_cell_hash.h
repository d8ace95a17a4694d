#pragma once
#include <cstddef>
#include <cstdint>

namespace quennix {

// The content key of the cell caches: seeded XXH3-64 over the cell's BGRA rows packed without gaps
// (all four bytes of every pixel), seed height | width << 16, so equal pixels hash alike whatever
// the row pitch while equal bytes in a different shape do not. 0 when the size lies outside
// 1..64 x 1..64.
uint64_t HashCell(const uint8_t* pixels, size_t rowPitch, int width, int height);

}  // namespace quennix
