#include "viewer/render/dirty_rects.h"

#include <algorithm>

namespace quennix {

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
