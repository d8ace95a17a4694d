/*
 * Decides by wrapping frame number whether a tile or video owns each cell. AcceptTile and
 * MarkVideo check the stamps first and leave a refused cell untouched, then record the stamp, the
 * paint and the lossless byte. The counters move only when a byte really flips, so they match the
 * arrays without a rescan.
 */
#include "viewer/viewer_cell_grid.h"

namespace quennix {
namespace {

// Frame numbers wrap; "newer" is the sign of the 32-bit difference.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

void ViewerCellGrid::Reset(uint64_t cellCount) {
  lossless_.assign(cellCount, 1);
  newestTileFrame_.assign(cellCount, 0);
  videoStamp_.assign(cellCount, 0);
  isVideo_.assign(cellCount, 0);
  painted_.assign(cellCount, 0);
  lossyCount_ = 0;
  unpaintedCount_ = cellCount;
  changed_ = true;
}

bool ViewerCellGrid::AcceptTile(uint64_t cell, uint32_t frameNumber) {
  if (cell >= lossless_.size()) return true;  // outside the grid: nothing to judge or record
  // A tie goes to video: with stamp 7, tile 7 is refused and tile 8 accepted. isVideo_ stays set
  // afterwards, so tile 7 is still refused.
  if (isVideo_[cell] && Diff(frameNumber, videoStamp_[cell]) <= 0) return false;
  if (newestTileFrame_[cell] != 0 && Diff(newestTileFrame_[cell], frameNumber) > 0) return false;
  newestTileFrame_[cell] = frameNumber;
  MarkPainted(cell);
  if (lossless_[cell] != 1) {
    lossless_[cell] = 1;
    --lossyCount_;
    changed_ = true;
  }
  return true;
}

void ViewerCellGrid::MarkVideo(uint64_t cell, uint32_t tileStamp) {
  if (cell >= lossless_.size()) return;
  if (newestTileFrame_[cell] != 0 && Diff(newestTileFrame_[cell], tileStamp) > 0) return;
  videoStamp_[cell] = tileStamp;
  isVideo_[cell] = 1;
  MarkPainted(cell);
  if (lossless_[cell] == 1) {
    lossless_[cell] = 0;
    ++lossyCount_;
    changed_ = true;
  }
}

bool ViewerCellGrid::TakeChanged() {
  const bool was = changed_;
  changed_ = false;
  return was;
}

void ViewerCellGrid::MarkPainted(uint64_t cell) {
  if (painted_[cell]) return;
  painted_[cell] = 1;
  --unpaintedCount_;
}

}  // namespace quennix
