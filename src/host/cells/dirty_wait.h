#pragma once
// How long each dirty cell has waited to be sent. Cells near the pointer go first, but a cell that
// has waited kMaxWaitUs goes ahead of them (oldest first), so that a busy area near the pointer
// cannot keep a changed area elsewhere from ever being sent while the budget is short.
#include <cstdint>
#include <vector>

#include "core/wire/cell_bitmap.h"

namespace quennix {

class DirtyWait {
 public:
  static constexpr uint64_t kMaxWaitUs = 250000;

  // Once per pass, before the pick: a cell that became dirty starts waiting now, a clean one stops.
  void Update(const CellBitmap& dirty, uint64_t nowUs);
  void Reset(uint32_t cells) { since_.assign(cells, 0); }
  // The time the cell became dirty, 0 when it is not waiting.
  uint64_t Since(uint32_t cell) const { return cell < since_.size() ? since_[cell] : 0; }
  bool Overdue(uint32_t cell, uint64_t nowUs) const {
    const uint64_t since = Since(cell);
    return since != 0 && nowUs - since >= kMaxWaitUs;
  }

 private:
  std::vector<uint64_t> since_;
};

}  // namespace quennix
