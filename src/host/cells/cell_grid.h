#pragma once
// The host's desktop as a grid of 64 x 64 cells (clipped at the right and bottom edges). Cell id of
// column c, row r is r x cols + c. Besides the geometry it knows which screen moves the viewer can
// apply instead of receiving cells, and picks the dirty cells to send first.
#include <cstdint>
#include <vector>

#include "core/wire/cell_bitmap.h"
#include "core/wire/move_rect.h"

namespace quennix {

struct ViewCellRect;
class DirtyWait;

class CellGrid {
 public:
  static constexpr uint32_t kCellSize = 64;

  uint32_t width = 0, height = 0, cols = 0, rows = 0;

  void Setup(uint32_t desktopWidth, uint32_t desktopHeight);
  uint32_t CellCount() const { return cols * rows; }

  // Sets the bits of the cells under the move's destination, clipped to the desktop.
  void MarkRect(const MoveRect& move, CellBitmap& bitmap) const;
  // Both rectangles of the move lie inside the desktop and it is not empty.
  bool Usable(const MoveRect& move) const;
  // Appends each usable move whose source the viewer holds (no dirty cell under it) to pending;
  // every other move's destination becomes dirty.
  void FilterMoveRects(const std::vector<MoveRect>& captured, CellBitmap& dirty, std::vector<MoveRect>& pending) const;
  // Drops every pending move that is unusable or whose source touches a lost cell, marking its
  // destination dirty; the others keep their order.
  void FilterPendingMoves(const std::vector<uint32_t>& lostCells, CellBitmap& dirty,
                          std::vector<MoveRect>& pending) const;

  // At most limit dirty cell ids in sending order: the 7 x 7 cells around the pointer (nearest
  // first), then those inside the viewer's view, then the rest, each group by increasing id.
  // A pointer at a negative coordinate is unknown; a view computed for another grid is ignored.
  // With a wait record, cells that waited DirtyWait::kMaxWaitUs come before all of them, the
  // longest waiting first.
  void PickCells(const CellBitmap& dirty, uint32_t limit, int32_t pointerX, int32_t pointerY,
                 std::vector<uint32_t>& out, const ViewCellRect* view = nullptr, const DirtyWait* wait = nullptr,
                 uint64_t nowUs = 0) const;

 private:
  bool SourceTouches(const MoveRect& move, const CellBitmap& bitmap) const;
};

}  // namespace quennix
