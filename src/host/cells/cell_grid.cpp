/*
 * Maps pixel rectangles to ranges of cells and splits screen moves into those kept in pending and
 * those whose destination becomes dirty cells instead. Setup has to run first, since the other
 * methods clip and index by its sizes. The two filters share Usable, SourceTouches and MarkRect
 * and differ in the bitmap that rules a source out.
 */
#include "host/cells/cell_grid.h"

#include <algorithm>

namespace quennix {

void CellGrid::Setup(uint32_t desktopWidth, uint32_t desktopHeight) {
  width = desktopWidth;
  height = desktopHeight;
  // Rounds up so that a partial cell at the edge counts: 1920 x 1080 gives 30 columns and 17 rows,
  // the last row 56 pixels high.
  cols = (width + 63) >> 6;
  rows = (height + 63) >> 6;
}

void CellGrid::MarkRect(const MoveRect& move, CellBitmap& bitmap) const {
  const uint32_t x0 = std::min<uint32_t>(width, move.dstX), x1 = std::min<uint32_t>(width, uint32_t(move.dstX) + move.width);
  const uint32_t y0 = std::min<uint32_t>(height, move.dstY), y1 = std::min<uint32_t>(height, uint32_t(move.dstY) + move.height);
  // Past this check x1 and y1 are at least 1, so the subtractions below cannot wrap.
  if (x0 >= x1 || y0 >= y1 || bitmap.size() < CellCount()) return;
  for (uint32_t r = y0 >> 6; r <= (y1 - 1) >> 6; ++r)
    for (uint32_t c = x0 >> 6; c <= (x1 - 1) >> 6; ++c) bitmap[r * cols + c] = true;
}

bool CellGrid::Usable(const MoveRect& m) const {
  const uint32_t w = m.width, h = m.height;
  return w > 0 && h > 0 && m.srcX + w <= width && m.srcY + h <= height && m.dstX + w <= width &&
         m.dstY + h <= height;
}

bool CellGrid::SourceTouches(const MoveRect& m, const CellBitmap& bitmap) const {
  for (uint32_t r = uint32_t(m.srcY) >> 6; r <= (uint32_t(m.srcY) + m.height - 1) >> 6; ++r)
    for (uint32_t c = uint32_t(m.srcX) >> 6; c <= (uint32_t(m.srcX) + m.width - 1) >> 6; ++c) {
      const size_t id = size_t(r) * cols + c;
      if (id < bitmap.size() && bitmap[id]) return true;
    }
  return false;
}

void CellGrid::FilterMoveRects(const std::vector<MoveRect>& captured, CellBitmap& dirty,
                               std::vector<MoveRect>& pending) const {
  for (const MoveRect& m : captured) {
    // Usable goes first because SourceTouches subtracts 1 from the sizes. The destination marked
    // here also counts against later moves in the list that read from it.
    if (!Usable(m) || SourceTouches(m, dirty)) {
      MarkRect(m, dirty);  // the viewer does not hold the current pixels of that source
      continue;
    }
    pending.push_back(m);
  }
}

void CellGrid::FilterPendingMoves(const std::vector<uint32_t>& lostCells, CellBitmap& dirty,
                                  std::vector<MoveRect>& pending) const {
  if (lostCells.empty() || pending.empty()) return;
  CellBitmap lost(CellCount(), false);
  for (uint32_t id : lostCells)
    if (id < lost.size()) lost[id] = true;
  std::vector<MoveRect> kept;
  kept.reserve(pending.size());
  for (const MoveRect& m : pending) {
    if (!Usable(m) || SourceTouches(m, lost)) {
      MarkRect(m, dirty);
    } else {
      kept.push_back(m);
    }
  }
  pending.swap(kept);
}

}  // namespace quennix
