#pragma once
// Per cell: whether the viewer's copy came from the lossy video layer, and when the cell last
// changed. Picks settled lossy cells to refine into lossless tiles.
#include <cstdint>
#include <vector>

#include "core/wire/cell_bitmap.h"

namespace quennix {

class CellGrid;
struct ViewCellRect;

class LossyCellSet {
 public:
  CellBitmap lossy;
  std::vector<uint64_t> changeTimes;  // NowMicros of the last change, 0 = never
  uint64_t lossyCount = 0;

  // cells bits, all clear; every change time 0.
  void Reset(uint32_t cells);
  // The change time of every cell set in bitmap becomes now.
  void StampChanged(const CellBitmap& bitmap, uint64_t now);
  // Marks a cell as delivered lossily at time now (the video layer covers it).
  void MarkLossy(uint32_t cell, uint64_t now);
  void Clear(uint32_t cell);
  // Changed cells above this count make a change a big one: max(8, cells / 50).
  uint32_t BusyThreshold() const;

  // At most limit lossy cells that have not changed for settleMs and are not dirty: near the
  // pointer first (when a grid is given), then inside the view, then the rest, older changes first.
  // With deferWhenBusy nothing is picked while more than BusyThreshold cells changed recently.
  void PickRefineCells(uint64_t now, uint32_t settleMs, bool deferWhenBusy, const CellBitmap& dirty, uint32_t limit,
                       std::vector<uint32_t>& out, const CellGrid* grid, int32_t pointerX, int32_t pointerY,
                       const ViewCellRect* view = nullptr) const;
};

}  // namespace quennix
