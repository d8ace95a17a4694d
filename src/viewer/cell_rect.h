#pragma once
#include <cstdint>

namespace quennix {

// The pixel rectangle of one decoded cell in remote desktop pixels.
struct CellRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;

  bool operator==(const CellRect&) const = default;
};

}  // namespace quennix
