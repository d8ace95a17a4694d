/*
 * Asks the X server for the pointer's position and image on each call, keeping no state between
 * calls, and repacks the image into plain bytes.
 */
#include "platform/pointer_source.h"

#include <X11/extensions/Xfixes.h>

namespace quennix {

bool PointerSource::Query(CursorState& out) const {
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  Bool sameScreen = XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
  // XQueryPointer gives False when the pointer is on another screen; rootX and rootY then refer to
  // that screen's root window.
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
  // XFixes hands each pixel as a (possibly 64-bit) long holding 0xAARRGGBB.
  for (size_t i = 0; i < count; ++i) {
    // The cast drops the upper half of a 64-bit long. 0x80112233 becomes the bytes 33 22 11 80.
    const uint32_t argb = static_cast<uint32_t>(image->pixels[i]);
    out.bgra[i * 4 + 0] = argb & 0xFF;
    out.bgra[i * 4 + 1] = (argb >> 8) & 0xFF;
    out.bgra[i * 4 + 2] = (argb >> 16) & 0xFF;
    out.bgra[i * 4 + 3] = (argb >> 24) & 0xFF;
  }
  XFree(image);
  return true;
}

}  // namespace quennix
