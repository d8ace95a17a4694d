/*
 * Answers on demand where the pointer is and what it looks like, keeping nothing between calls.
 * Position comes from one core request; the shape is fetched from XFixes and rewritten pixel by
 * pixel into packed BGRA with the premultiplication undone.
 */
#include "platform/pointer_source.h"

#include <X11/extensions/Xfixes.h>

#include <algorithm>

namespace quennix {
namespace {

uint8_t Unpremultiply(uint32_t value, uint32_t alpha) {
  if (alpha == 0) return 0;
  // Half of alpha is added to round to nearest: value 64 at alpha 128 gives (16320 + 64) / 128 =
  // 128. The cap matters when a colour exceeds its alpha, which would overflow the byte.
  return uint8_t(std::min<uint32_t>(255, (value * 255 + alpha / 2) / alpha));
}

}  // namespace

bool PointerSource::Query(CursorState& out) const {
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  Bool sameScreen = XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
  out.visible = sameScreen == True;
  out.x = rootX;
  out.y = rootY;
  return true;
}

bool PointerSource::FetchShape(PointerShape& out) const {
  XFixesCursorImage* image = XFixesGetCursorImage(display_);
  if (image == nullptr) return false;
  out.info.type = 2;
  out.info.width = image->width;
  out.info.height = image->height;
  out.info.pitch = image->width * 4u;
  out.info.hotSpotX = image->xhot;
  out.info.hotSpotY = image->yhot;
  const size_t count = size_t(image->width) * image->height;
  out.bgra.resize(count * 4);
  // XFixes hands each pixel as a (possibly 64-bit) long holding premultiplied 0xAARRGGBB; the
  // shape travels with straight alpha, as the viewer blends it.
  for (size_t i = 0; i < count; ++i) {
    const uint32_t argb = static_cast<uint32_t>(image->pixels[i]);
    const uint32_t alpha = argb >> 24;
    // Shifts of 0, 8 and 16 take blue, green and red in turn.
    for (int c = 0; c < 3; ++c) out.bgra[i * 4 + c] = Unpremultiply((argb >> (8 * c)) & 0xFF, alpha);
    out.bgra[i * 4 + 3] = uint8_t(alpha);
  }
  XFree(image);
  return true;
}

}  // namespace quennix
