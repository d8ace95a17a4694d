#pragma once
// Finds screen content that moved between two pictures inside a changed area: a region scrolled
// up or down (or sideways with the rows), a window dragged as a block. A move is reported only when
// every pixel of its destination equals its source in the previous picture, so applying the moves
// in order to the previous picture is exact; the changed pixels no move covers come back as dirty
// rectangles. The caller runs it on the new pixels of the changed area before it copies them into
// the previous picture.
//
// Cost: a few linear passes over the area (row compares, sampled row hashes, one compare per
// candidate offset and one diff); areas above kMaxArea pixels are not searched.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/capture_types.h"
#include "platform/frame_image.h"

namespace quennix {

class MoveDetector {
 public:
  static constexpr size_t kMaxMoves = 16;
  static constexpr size_t kMaxDirtyRects = 256;
  static constexpr uint64_t kMaxArea = 4096ull * 2160;
  static constexpr uint32_t kBlock = 16;  // granularity of the dirty rectangles

  // old: the previous picture, whole. fresh: the new pixels of area (inside old), rows freshStride
  // bytes apart, alpha 255. moves: in the order they must be applied to old; dirty: the changed
  // pixels outside every move's destination. Both are cleared first. False (nothing searched)
  // when the area is empty, outside the picture or larger than kMaxArea.
  // The caller then copies fresh into old; whoever writes old otherwise calls Forget.
  bool Detect(const FrameImage& old, const uint8_t* fresh, size_t freshStride, const ScreenRect& area,
              std::vector<CaptureMove>& moves, std::vector<ScreenRect>& dirty);
  void Forget() { hashesValid_ = false; }

  // Time spent in the last Detect, and over the detector's life.
  uint64_t lastCostUs() const { return lastCostUs_; }
  uint64_t totalCostUs() const { return totalCostUs_; }
  uint64_t detections() const { return detections_; }

 private:
  struct Local {  // a rectangle in area coordinates
    int32_t left, top, right, bottom;
  };
  struct Offset {
    int32_t dx, dy;
    uint32_t votes;
  };

  const uint32_t* Old(int32_t x, int32_t y) const;  // area coordinates
  const uint32_t* New(int32_t x, int32_t y) const;
  void FindOffsets(std::vector<Offset>& out);
  void HashRows();
  void MovesFor(const Offset& offset, std::vector<CaptureMove>& moves);
  size_t LeftOver() const;
  size_t ChangedBlocks() const;
  bool Accept(const Local& dest, int32_t dx, int32_t dy, const std::vector<CaptureMove>& moves) const;
  void MarkUncovered(const std::vector<CaptureMove>& moves);
  void BlocksToRects(std::vector<ScreenRect>& dirty) const;

  ScreenRect area_{};
  int32_t width_ = 0, height_ = 0;
  const FrameImage* old_ = nullptr;
  const uint8_t* fresh_ = nullptr;
  size_t freshStride_ = 0;
  std::vector<uint8_t> changedRow_;
  std::vector<uint64_t> oldHash_, newHash_;  // per row of the area; 0 for a plain row
  std::vector<uint8_t> oldPlain_, newPlain_;
  ScreenRect hashedArea_{};
  uint64_t hashedImage_ = 0;
  bool hashesValid_ = false;
  std::optional<Offset> last_;  // the offset of the last frame's first move  // newHash_ describes hashedArea_ of hashedImage_ once fresh is copied in
  std::vector<uint8_t> blocks_;  // one per kBlock x kBlock block of the area: changed, not covered
  int32_t blockCols_ = 0, blockRows_ = 0;
  uint64_t lastCostUs_ = 0, totalCostUs_ = 0, detections_ = 0;
};

}  // namespace quennix
