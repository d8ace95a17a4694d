#pragma once
// Finds screen content that moved between two pictures inside a changed area: a region scrolled
// up or down (or sideways with the rows), a window dragged as a block. A move is reported only when
// every pixel of its destination equals its source in the previous picture, so applying the moves
// in order to the previous picture is exact; the changed pixels no move covers come back as dirty
// rectangles. The caller keeps the previous pixels of the area (SavePrevious) before it overwrites
// them with the new picture, then calls Detect.
//
// Cost: a few linear passes over the area (a copy, row hashes, one compare per candidate offset
// and one diff); areas above kMaxArea pixels are not searched.
#include <cstdint>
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

  // Keeps the pixels of area (inside image) as the previous picture. False when the area is
  // empty or too large to search.
  bool SavePrevious(const FrameImage& image, const ScreenRect& area);

  // image now holds the new picture over the saved area. moves: in the order they must be
  // applied; dirty: the changed pixels outside every move's destination. Both are cleared first.
  void Detect(const FrameImage& image, std::vector<CaptureMove>& moves, std::vector<ScreenRect>& dirty);

  // Time spent in the last SavePrevious + Detect, and over the detector's life.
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

  const uint32_t* Old(int32_t x, int32_t y) const { return prev_.data() + size_t(y) * width_ + x; }
  const uint32_t* New(const FrameImage& image, int32_t x, int32_t y) const;
  void FindOffsets(const FrameImage& image, std::vector<Offset>& out);
  void MovesFor(const FrameImage& image, const Offset& offset, std::vector<CaptureMove>& moves);
  bool Accept(const Local& dest, int32_t dx, int32_t dy, const std::vector<CaptureMove>& moves) const;
  void MarkUncovered(const FrameImage& image, const std::vector<CaptureMove>& moves);
  void BlocksToRects(std::vector<ScreenRect>& dirty) const;

  ScreenRect area_{};
  int32_t width_ = 0, height_ = 0;
  std::vector<uint32_t> prev_;
  std::vector<uint8_t> changedRow_;
  std::vector<uint8_t> blocks_;  // one per kBlock x kBlock block of the area: changed, not covered
  int32_t blockCols_ = 0, blockRows_ = 0;
  uint64_t startUs_ = 0, lastCostUs_ = 0, totalCostUs_ = 0, detections_ = 0;
};

}  // namespace quennix
