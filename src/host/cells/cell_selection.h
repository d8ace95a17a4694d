#pragma once
// The viewer's view hint converted to cells, used to send the cells the viewer looks at first.
#include <cstdint>

namespace quennix {

// Inclusive column and row ranges; cols is the grid's column count at conversion, 0 = no hint.
struct ViewCellRect {
  uint32_t cols = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The view hint {x, y, w, h} in desktop pixels on a grid of gridCols columns over a desktop of
// width x height; all zero when there is no grid, the hint is empty or starts outside the desktop.
ViewCellRect BuildViewCellRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t gridCols, uint32_t width,
                               uint32_t height);

}  // namespace quennix
