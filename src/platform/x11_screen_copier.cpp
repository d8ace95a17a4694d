/*
 * Copies the top-left width by height pixels of the root window into the caller's tightly packed
 * 32-bit buffer, fetching a new image from the server on each call.
 */
#include "platform/x11_screen_copier.h"

#include <X11/Xutil.h>

#include "platform/frame_image.h"
#include "platform/x11_error_trap.h"
#include "platform/x11_screen_source.h"

namespace quennix {

bool X11ScreenCopier::Copy(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t& error) {
  X11ErrorTrap trap(display_);
  XImage* image = XGetImage(display_, root_, 0, 0, width, height, AllPlanes, ZPixmap);
  const int xError = trap.Sync();
  if (image == nullptr) {
    // A null image may come without a trapped X error; the fallback keeps the code nonzero.
    error = xError != 0 ? uint32_t(xError) : uint32_t(BadImplementation);
    return false;
  }
  // Pixels are not converted, so only little-endian 32-bit BGRX is accepted.
  const bool usable = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  if (usable) {
    CopyPixelsOpaque(reinterpret_cast<const uint8_t*>(image->data), size_t(image->bytes_per_line), pixels,
                     size_t(width) * 4, width, height);
  } else {
    error = kCaptureUnsupported + 5;
  }
  XDestroyImage(image);
  return usable;
}

}  // namespace quennix
