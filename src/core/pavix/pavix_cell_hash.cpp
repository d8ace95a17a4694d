/*
 * Copies the cell's rows into a stack buffer of at most 16384 bytes and hashes them in one call.
 */
#include "core/pavix/pavix_cell_hash.h"

#include <xxhash.h>

#include <cstring>

#include "core/pavix/pavix_format.h"

namespace quennix {

uint64_t HashCell(const uint8_t* pixels, size_t rowPitch, int width, int height) {
  if (pixels == nullptr || !IsValidCellSize(width, height)) return 0;
  uint8_t packed[kPavixMaxPixels * 4];
  const size_t rowBytes = 4 * static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) {
    std::memcpy(packed + y * rowBytes, pixels + static_cast<size_t>(y) * rowPitch, rowBytes);
  }
  // Cells of 2 x 8 and 8 x 2 both pack to 64 bytes; seeds 0x20008 and 0x80002 tell them apart.
  const uint64_t seed = static_cast<uint64_t>(height) | static_cast<uint64_t>(width) << 16;
  return XXH3_64bits_withSeed(packed, rowBytes * static_cast<size_t>(height), seed);
}

}  // namespace quennix
