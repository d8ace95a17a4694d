/*
 * Holds a lossy bit and a change time per cell, and keeps lossyCount equal to the number of set
 * bits by counting only real transitions.
 */
#include "host/cells/lossy_cell_set.h"

#include <algorithm>

namespace quennix {

void LossyCellSet::Reset(uint32_t cells) {
  lossy.assign(cells, false);
  changeTimes.assign(cells, 0);
  lossyCount = 0;
}

void LossyCellSet::StampChanged(const CellBitmap& bitmap, uint64_t now) {
  const size_t n = std::min(bitmap.size(), changeTimes.size());
  for (size_t i = 0; i < n; ++i)
    if (bitmap[i]) changeTimes[i] = now;
}

void LossyCellSet::MarkLossy(uint32_t cell, uint64_t now) {
  if (cell >= lossy.size() || cell >= changeTimes.size()) return;
  if (!lossy[cell]) {
    lossy[cell] = true;
    ++lossyCount;
  }
  changeTimes[cell] = now;
}

void LossyCellSet::Clear(uint32_t cell) {
  if (cell >= lossy.size() || !lossy[cell]) return;
  lossy[cell] = false;
  --lossyCount;
}

// A 30 x 17 grid has 510 cells and gives 10; grids under 450 cells give 8.
uint32_t LossyCellSet::BusyThreshold() const { return std::max<uint32_t>(8, uint32_t(lossy.size()) / 50); }

}  // namespace quennix
