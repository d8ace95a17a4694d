/*
 * Keeps the dirty bitmap, the wait times and the lossy set at the size of one grid. SetupCellGrid
 * comes before any marking: until then the bitmap is empty and the grid has no area, so the
 * marking methods change nothing.
 */
#include "host/cells/host_cell_state.h"

#include <algorithm>
#include <string>

#include "core/log.h"

namespace quennix {

void HostCellState::SetupCellGrid(uint32_t width, uint32_t height) {
  grid.Setup(width, height);
  const uint32_t cells = grid.CellCount();
  dirty.assign(cells, false);
  dirtyWait.Reset(cells);
  lossy.Reset(cells);
  Log(kLogInfo, "HostSession",
      "Cell grid: " + std::to_string(grid.cols) + "x" + std::to_string(grid.rows) + " (" + std::to_string(cells) +
          " cells at " + std::to_string(CellGrid::kCellSize) + " px each)");
}

void HostCellState::MarkAllDirty() { std::fill(dirty.begin(), dirty.end(), true); }

void HostCellState::MarkRectsDirty(const std::vector<ScreenRect>& rects) {
  const int32_t w = int32_t(grid.width), h = int32_t(grid.height);
  for (ScreenRect r : rects) {
    r.left = std::clamp(r.left, 0, w);
    r.right = std::clamp(r.right, 0, w);
    r.top = std::clamp(r.top, 0, h);
    r.bottom = std::clamp(r.bottom, 0, h);
    if (r.left >= r.right || r.top >= r.bottom || dirty.size() < grid.CellCount()) continue;
    // Right and bottom are exclusive, hence the - 1: a rectangle from 0 to 64 touches column 0
    // only, one from 0 to 65 columns 0 and 1.
    for (uint32_t row = uint32_t(r.top) >> 6; row <= uint32_t(r.bottom - 1) >> 6; ++row)
      for (uint32_t col = uint32_t(r.left) >> 6; col <= uint32_t(r.right - 1) >> 6; ++col)
        dirty[row * grid.cols + col] = true;
  }
}

uint32_t HostCellState::DirtyCount() const { return uint32_t(std::count(dirty.begin(), dirty.end(), true)); }

}  // namespace quennix
