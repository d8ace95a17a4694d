#include "viewer/render/dirty_rects.h"

#include <algorithm>
#include <cmath>

namespace quennix {

DirtyRect ScaledFootprint(const DirtyRect& r, double sx, double sy, uint32_t width, uint32_t height) {
  constexpr double kMarginTexels = 4.0;
  const auto lo = [](double v, double s) { return std::max(std::floor((v - kMarginTexels) * s) - 1.0, 0.0); };
  const auto hi = [](double v, double s, uint32_t n) {
    return std::min(std::ceil((v + kMarginTexels) * s) + 1.0, double(n));
  };
  const double x0 = lo(r.x, sx), y0 = lo(r.y, sy);
  const double x1 = hi(double(r.x) + r.w, sx, width), y1 = hi(double(r.y) + r.h, sy, height);
  return DirtyRect{uint32_t(x0), uint32_t(y0), x1 > x0 ? uint32_t(x1 - x0) : 0u, y1 > y0 ? uint32_t(y1 - y0) : 0u};
}

DirtyRect CellBounds(uint32_t cols, uint32_t rows, uint32_t desktopWidth, uint32_t desktopHeight,
                     const std::function<bool(size_t index)>& pick) {
  constexpr uint32_t kCell = 64;
  uint32_t c0 = cols, r0 = rows, c1 = 0, r1 = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      if (!pick(size_t{r} * cols + c)) continue;
      c0 = std::min(c0, c);
      r0 = std::min(r0, r);
      c1 = std::max(c1, c + 1);
      r1 = std::max(r1, r + 1);
    }
  }
  if (c1 == 0) return DirtyRect{};
  const uint32_t x = std::min(c0 * kCell, desktopWidth), y = std::min(r0 * kCell, desktopHeight);
  return DirtyRect{x, y, std::min(c1 * kCell, desktopWidth) - x, std::min(r1 * kCell, desktopHeight) - y};
}

void DirtyRects::Add(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return;
  if (!rects_.empty()) {
    DirtyRect& last = rects_.back();
    // Only the newest entry is tried: (0,0,64,64) then (64,0,64,64) becomes (0,0,128,64).
    if (last.y == y && last.h == h && last.x + last.w == x) {
      last.w += w;
      return;
    }
  }
  if (rects_.size() < kMaxRects) {
    rects_.push_back({x, y, w, h});
    return;
  }
  DirtyRect box = {x, y, w, h};
  uint32_t right = x + w, bottom = y + h;
  // The box starts as the new rectangle, so the result covers it too.
  for (const DirtyRect& r : rects_) {
    box.x = std::min(box.x, r.x);
    box.y = std::min(box.y, r.y);
    right = std::max(right, r.x + r.w);
    bottom = std::max(bottom, r.y + r.h);
  }
  box.w = right - box.x;
  box.h = bottom - box.y;
  rects_.assign(1, box);
}

}  // namespace quennix
