/*
 * Draws on and queries an X display through short-lived Xlib connections: the painting, cursor and
 * pointer helpers open the named display, work on its root window and close it again. If the
 * display can't be opened, they return without an error, and PointerOn gives (-1, -1). The drawing
 * helpers call XSync before closing, so the server has handled their requests when they return.
 * ChangingSquare instead keeps one connection inside its own thread until its destructor stops it.
 */
#include "x_desktop.h"

#include <X11/Xlib.h>

namespace quennix::test {

void PaintRoot(const std::string& display, uint32_t rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  const Window root = DefaultRootWindow(d);
  XSetWindowBackground(d, root, rgb);
  XClearWindow(d, root);
  XSync(d, False);
  XCloseDisplay(d);
}

uint32_t PatternAt(int x, int y) {
  // Integer division gives all pixels of a 16 x 16 cell one value: (17, 5) and (31, 15) both hash
  // column 1, row 0. Cell (0, 0) hashes to 0, which is black.
  uint32_t h = static_cast<uint32_t>(x / 16) * 73856093u ^ static_cast<uint32_t>(y / 16) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return (h ^ (h >> 15)) & 0xFFFFFFu;
}

void PaintPattern(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  const Window root = DefaultRootWindow(d);
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  // A background pixmap must have the depth of its window, hence the screen's default depth.
  const Pixmap pixmap = XCreatePixmap(d, root, width, height, DefaultDepth(d, screen));
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  for (int y = 0; y < height; y += 16) {
    for (int x = 0; x < width; x += 16) {
      XSetForeground(d, gc, PatternAt(x, y));
      XFillRectangle(d, pixmap, gc, x, y, 16, 16);
    }
  }
  XSetWindowBackgroundPixmap(d, root, pixmap);
  // Setting a background doesn't repaint the window; clearing it does.
  XClearWindow(d, root);
  XFreeGC(d, gc);
  // The server keeps the pixmap for as long as the root window's background uses it, so only our
  // name for it goes away here.
  XFreePixmap(d, pixmap);
  XSync(d, False);
  XCloseDisplay(d);
}

Point PointerOn(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {-1, -1};
  Window root, child;
  int x = -1, y = -1, wx, wy;
  unsigned int mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(d);
  return {x, y};
}

void SetRootCursor(const std::string& display, uint32_t rgb, int side) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  const Window root = DefaultRootWindow(d);
  // One bitmap of all ones serves as both shape and mask, so each pixel of the square is opaque.
  const Pixmap bits = XCreatePixmap(d, root, side, side, 1);
  GC gc = XCreateGC(d, bits, 0, nullptr);
  XSetForeground(d, gc, 1);
  XFillRectangle(d, bits, gc, 0, 0, side, side);
  XColor colour{};
  // X colours have 16 bits per channel; times 257 maps 0xFF to 0xFFFF and 0x80 to 0x8080.
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  const Cursor cursor = XCreatePixmapCursor(d, bits, bits, &colour, &colour, 0, 0);
  XDefineCursor(d, root, cursor);
  XFreeCursor(d, cursor);  // the root window keeps it
  XFreeGC(d, gc);
  XFreePixmap(d, bits);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace quennix::test

#include <atomic>
#include <thread>

namespace quennix::test {

struct ChangingSquare::Impl {
  std::atomic<bool> stop{false};
  std::thread thread;
};

ChangingSquare::ChangingSquare(std::string display, int x, int y) : impl_(new Impl) {
  // The display name is copied into the thread, but impl_ is reached through this, so the object
  // must outlive the thread.
  impl_->thread = std::thread([this, display, x, y] {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (unsigned tick = 0; !impl_->stop; ++tick) {
      XSetForeground(d, gc, tick % 2 ? 0xF0A020 : 0x20A0F0);
      XFillRectangle(d, root, gc, x, y, 64, 64);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  });
}

ChangingSquare::~ChangingSquare() {
  impl_->stop = true;
  // Joining before the delete matters, as the loop still reads stop. The wait can last for the
  // rest of a 200 ms sleep.
  impl_->thread.join();
  delete impl_;
}

}  // namespace quennix::test
