/*
 * Merges rectangles as they arrive, so the list never passes kMaxRects.
 */
#include "viewer/render/dirty_rects.h"

#include <algorithm>

namespace quennix {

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
