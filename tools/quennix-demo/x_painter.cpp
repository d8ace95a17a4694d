/*
 * Paints on and reads back the root window of an X display through one connection and one graphics
 * context, both held from construction to destruction. If the connection fails, display_ stays
 * null, the sizes stay 0 and the drawing calls do nothing. Both drawing calls end in XSync, so a
 * later capture, even from another client, finds their result on the screen.
 */
#include "x_painter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quennix::demo {

XPainter::XPainter(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  display_ = d;
  root_ = DefaultRootWindow(d);
  gc_ = XCreateGC(d, root_, 0, nullptr);
  width_ = static_cast<uint32_t>(DisplayWidth(d, DefaultScreen(d)));
  height_ = static_cast<uint32_t>(DisplayHeight(d, DefaultScreen(d)));
}

XPainter::~XPainter() {
  if (!display_) return;
  XFreeGC(static_cast<Display*>(display_), static_cast<GC>(gc_));
  XCloseDisplay(static_cast<Display*>(display_));
}

void XPainter::Fill(int x, int y, uint32_t w, uint32_t h, uint32_t rgb) {
  if (!display_) return;
  Display* d = static_cast<Display*>(display_);
  // The colour serves directly as the pixel value, with no colormap lookup, which relies on a
  // TrueColor visual with red in bits 16 to 23.
  XSetForeground(d, static_cast<GC>(gc_), rgb);
  XFillRectangle(d, root_, static_cast<GC>(gc_), x, y, w, h);
  XSync(d, False);
}

void XPainter::Put(int x, int y, uint32_t w, uint32_t h, const uint8_t* bgra) {
  if (!display_) return;
  Display* d = static_cast<Display*>(display_);
  const int screen = DefaultScreen(d);
  // A 24-bit TrueColor visual with 32 bits per pixel keeps BGRA bytes as they are on a
  // little-endian client; XPutImage converts when the server differs.
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                               const_cast<char*>(reinterpret_cast<const char*>(bgra)), w, h, 32,
                               static_cast<int>(w * 4));
  if (!image) return;
  // States the layout of the caller's bytes, blue first, whatever the server's own order is.
  image->byte_order = LSBFirst;
  XPutImage(d, root_, static_cast<GC>(gc_), image, 0, 0, x, y, w, h);
  XSync(d, False);
  // XDestroyImage would otherwise free this buffer too, which the image only borrows.
  image->data = nullptr;  // the caller's pixels
  XDestroyImage(image);
}

std::vector<uint8_t> XPainter::Capture() {
  std::vector<uint8_t> out;
  if (!display_) return out;
  Display* d = static_cast<Display*>(display_);
  XImage* image = XGetImage(d, root_, 0, 0, width_, height_, AllPlanes, ZPixmap);
  if (!image) return out;
  out.resize(size_t{width_} * height_ * 4);
  for (uint32_t y = 0; y < height_; ++y) {
    for (uint32_t x = 0; x < width_; ++x) {
      // XGetPixel hides the image's byte order and padding. A pixel of 0x204060 is stored as 0x60,
      // 0x40, 0x20, 255.
      const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      uint8_t* o = &out[(size_t{y} * width_ + x) * 4];
      o[0] = static_cast<uint8_t>(p);
      o[1] = static_cast<uint8_t>(p >> 8);
      o[2] = static_cast<uint8_t>(p >> 16);
      o[3] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace quennix::demo
