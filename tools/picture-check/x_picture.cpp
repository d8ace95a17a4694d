/*
 * Copies a rectangle of the root window into packed 8-bit RGB and counts the pixels in which two
 * such copies differ. GrabRootRect checks the rectangle against RootRect, fetches the image in one
 * request and passes each pixel through Channel, so displays with different pixel layouts give
 * comparable values.
 */
#include "x_picture.h"

#include <X11/Xutil.h>

#include <algorithm>

namespace {

// Brings one channel, wherever its mask puts it and however wide it is, to 8 bits.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
  // Without a set bit in the mask, the loop below would find nothing to stop at.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long bits = mask >> shift;
  int width = 0;
  while ((bits >> width) & 1) ++width;
  const unsigned long value = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255. Narrow ones are
  // scaled by their maximum: a 5-bit 16 becomes 16 * 255 / 31 = 131, and 31 becomes 255.
  return width >= 8 ? static_cast<uint32_t>(value >> (width - 8))
                    : static_cast<uint32_t>(value * 255 / bits);
}

}  // namespace

XRect RootRect(Display* display) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
  return {0, 0, attributes.width, attributes.height};
}

XPicture GrabRootRect(Display* display, const XRect& rect) {
  XPicture picture;
  const XRect screen = RootRect(display);
  // XGetImage raises BadMatch for a rectangle that reaches outside the root, and Xlib's default
  // error handler ends the process, so this is tested beforehand.
  if (rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 || rect.x + rect.width > screen.width ||
      rect.y + rect.height > screen.height) {
    return picture;
  }
  XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width, rect.height, AllPlanes,
                            ZPixmap);
  if (image == nullptr) return picture;
  picture.width = rect.width;
  picture.height = rect.height;
  picture.rgb.resize(static_cast<size_t>(rect.width) * rect.height);
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      picture.rgb[static_cast<size_t>(y) * rect.width + x] = Channel(pixel, image->red_mask) << 16 |
                                                            Channel(pixel, image->green_mask) << 8 |
                                                            Channel(pixel, image->blue_mask);
    }
  }
  XDestroyImage(image);
  return picture;
}

long DifferingPixels(const XPicture& a, const XPicture& b) {
  if (a.width != b.width || a.height != b.height) {
    return std::max(static_cast<long>(a.width) * a.height, static_cast<long>(b.width) * b.height);
  }
  long count = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) count += a.rgb[i] != b.rgb[i];
  return count;
}
