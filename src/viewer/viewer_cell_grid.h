#pragma once
// Per-cell state of the remote desktop on the viewer: whether each 64 x 64 cell shows the lossless
// canvas or decoded video, and how new its content is. Decides whether a tile or a video frame may
// overwrite a cell; the lossless bytes are the mask the renderer composes with.
#include <cstdint>
#include <vector>

namespace quennix {

class ViewerCellGrid {
 public:
  // All cells lossless and unpainted; the next mask hand-out sends the all-lossless mask.
  void Reset(uint64_t cellCount);

  // The tile rules for one cell: refused when the video there is at least as new as frameNumber,
  // or a newer tile is already there. Otherwise records the tile and returns true.
  bool AcceptTile(uint64_t cell, uint32_t frameNumber);

  // Marks a cell as showing video of tile stamp tileStamp, unless a newer tile is on screen there.
  void MarkVideo(uint64_t cell, uint32_t tileStamp);

  // True (and cleared) when a lossless byte changed since the last hand-out.
  bool TakeChanged();

  uint64_t CellCount() const { return lossless_.size(); }
  const uint8_t* LosslessMask() const { return lossless_.data(); }
  uint64_t LossyCount() const { return lossyCount_; }
  uint64_t UnpaintedCount() const { return unpaintedCount_; }

  bool IsLossless(uint64_t cell) const { return lossless_[cell] == 1; }
  bool IsVideo(uint64_t cell) const { return isVideo_[cell] == 1; }
  bool IsPainted(uint64_t cell) const { return painted_[cell] == 1; }
  uint32_t NewestTileFrame(uint64_t cell) const { return newestTileFrame_[cell]; }
  uint32_t VideoStamp(uint64_t cell) const { return videoStamp_[cell]; }

 private:
  void MarkPainted(uint64_t cell);

  std::vector<uint8_t> lossless_;
  std::vector<uint32_t> newestTileFrame_;
  std::vector<uint32_t> videoStamp_;
  std::vector<uint8_t> isVideo_;
  std::vector<uint8_t> painted_;
  uint64_t lossyCount_ = 0;
  uint64_t unpaintedCount_ = 0;
  bool changed_ = false;
};

}  // namespace quennix
