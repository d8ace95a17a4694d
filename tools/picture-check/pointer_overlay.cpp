#include "pointer_overlay.h"

#include <X11/extensions/Xfixes.h>

#include <algorithm>

namespace {

// One channel of the cursor over the picture, as a viewer must draw it: the shape travels with
// straight alpha (the host divides X's premultiplied value by alpha), and the viewer blends that.
// X's own premultiplied blend can differ from it by a level at half-transparent pixels.
uint32_t Over(uint32_t premultiplied, uint32_t alpha, uint32_t below) {
  const uint32_t straight = std::min<uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha);
  return (straight * alpha + below * (255 - alpha) + 127) / 255;
}

}  // namespace

void DrawPointer(Display* display, XPicture& screen) {
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (cursor == nullptr) return;
  const int left = cursor->x - cursor->xhot, top = cursor->y - cursor->yhot;
  for (int y = 0; y < cursor->height; ++y) {
    for (int x = 0; x < cursor->width; ++x) {
      const int sx = left + x, sy = top + y;
      if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) continue;
      // XFixes hands each pixel as a (possibly 64-bit) long holding premultiplied 0xAARRGGBB.
      const auto argb = static_cast<uint32_t>(cursor->pixels[y * cursor->width + x]);
      const uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      uint32_t& pixel = screen.rgb[static_cast<size_t>(sy) * screen.width + sx];
      uint32_t out = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        out |= (Over((argb >> shift) & 0xFF, alpha, (pixel >> shift) & 0xFF) & 0xFF) << shift;
      }
      pixel = out;
    }
  }
  XFree(cursor);
}
