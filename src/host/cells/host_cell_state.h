#pragma once
// The per-cell state a host session keeps about the viewer's copy of the desktop: the grid, the
// dirty bitmap, the moves still to announce, the lossy set and the history of sent moves. Touched
// only by the session's capture thread.
#include <cstdint>
#include <vector>

#include "core/wire/cell_bitmap.h"
#include "core/wire/move_rect.h"
#include "host/cells/cell_grid.h"
#include "host/cells/dirty_wait.h"
#include "host/cells/lossy_cell_set.h"
#include "host/cells/move_rect_history.h"
#include "platform/capture_types.h"

namespace quennix {

class HostCellState {
 public:
  CellGrid grid;
  CellBitmap dirty;                  // set: the cell must be sent again
  DirtyWait dirtyWait;               // since when each dirty cell waits
  std::vector<MoveRect> pendingMoves;  // captured since the last FrameHeader; emptied by the callers
  LossyCellSet lossy;
  MoveRectHistory moveHistory;       // outlives grid changes

  // Sets the grid up for a desktop size and clears the dirty and lossy state; logs the grid. The
  // session forgets its video, FEC and pacing state beside this call.
  void SetupCellGrid(uint32_t width, uint32_t height);
  void MarkAllDirty();
  // Marks every cell that a rectangle, clamped to the desktop, touches.
  void MarkRectsDirty(const std::vector<ScreenRect>& rects);
  uint32_t DirtyCount() const;
};

}  // namespace quennix
