#pragma once
// Turns a captured pointer shape (monochrome masks, colour or masked colour) into plain BGRA.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quennix {

struct ConvertedPointerShape {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;  // width x height x 4
};

constexpr uint32_t kMaxPointerSide = 256;

// False for an unsupported type, a size of 0 or above 256, a pitch too small for the width, or
// fewer bytes than height x pitch. A monochrome shape (type 1) holds the AND mask above the XOR
// mask, so its result is half as high.
bool ConvertPointerShape(uint8_t type, uint32_t width, uint32_t height, uint32_t pitch, const uint8_t* bytes,
                         size_t count, ConvertedPointerShape& out);

}  // namespace quennix
