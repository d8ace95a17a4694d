#pragma once
#include <cstdint>
#include <vector>

#include "viewer/cell_rect.h"

namespace quennix {

// One decoded cell: w x h BGRA pixels, rows tightly packed, in a buffer from the core's pool.
struct ViewerTile {
  CellRect rect;
  std::vector<uint8_t> pixels;
};

}  // namespace quennix
