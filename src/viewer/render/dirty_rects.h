#pragma once
// The parts of the canvas written since the render thread last uploaded it. Cells arrive in rows,
// so a rectangle that continues the last one along its row joins it; past a bound the list
// collapses into its bounding box, which one upload covers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quennix {

struct DirtyRect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

// The bounding box in canvas pixels of the 64-pixel cells (cols x rows, row-major) for which pick
// holds, cut at the desktop's edges; w and h are 0 when it holds for none.
DirtyRect CellBounds(uint32_t cols, uint32_t rows, uint32_t desktopWidth, uint32_t desktopHeight,
                     const std::function<bool(size_t index)>& pick);

// The pixels of a picture scaled from the canvas (sx, sy of its pixels per canvas pixel, width x
// height in all) whose value can depend on the canvas pixels of r: a scaled pixel reads the canvas
// within a few texels of its footprint (the area filter's taps, the bilinear sample, the probe of
// the cell beside), so r grows by a margin first. Rows count from the top; cut at the picture's
// edges, w or h 0 when nothing of it is reached.
DirtyRect ScaledFootprint(const DirtyRect& r, double sx, double sy, uint32_t width, uint32_t height);

class DirtyRects {
 public:
  static constexpr size_t kMaxRects = 64;

  void Add(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
  void Clear() { rects_.clear(); }
  bool Empty() const { return rects_.empty(); }
  const std::vector<DirtyRect>& Rects() const { return rects_; }

 private:
  std::vector<DirtyRect> rects_;
};

}  // namespace quennix
