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

}  // namespace quennix::test

#include <atomic>
#include <thread>

namespace quennix::test {

struct ChangingSquare::Impl {
  std::atomic<bool> stop{false};
  std::thread thread;
};

ChangingSquare::ChangingSquare(std::string display, int x, int y) : impl_(new Impl) {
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
  impl_->thread.join();
  delete impl_;
}

}  // namespace quennix::test

#include <X11/Xatom.h>

#include <vector>

namespace quennix::test {
namespace {

std::vector<long> CardinalsOf(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      actual == type && format == 32) {
    const long* v = reinterpret_cast<const long*>(data);
    values.assign(v, v + count);
  }
  if (data) XFree(data);
  return values;
}

}  // namespace

Placement PlacementOf(const std::string& display, unsigned long window) {
  Placement p;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return p;
  XWindowAttributes a;
  Window child;
  int x = 0, y = 0;
  if (XGetWindowAttributes(d, window, &a) &&
      XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
    p.ok = true;
    p.client = {x, y, a.width, a.height};
    const std::vector<long> extents = CardinalsOf(d, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (extents.size() == 4) {
      p.left = static_cast<int>(extents[0]);
      p.right = static_cast<int>(extents[1]);
      p.top = static_cast<int>(extents[2]);
      p.bottom = static_cast<int>(extents[3]);
    }
    const Atom vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    int found = 0;
    for (long atom : CardinalsOf(d, window, "_NET_WM_STATE", XA_ATOM)) {
      found += static_cast<Atom>(atom) == vert || static_cast<Atom>(atom) == horz;
    }
    p.maximized = found == 2;
  }
  XCloseDisplay(d);
  return p;
}

Box WorkAreaOf(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  const std::vector<long> area = CardinalsOf(d, DefaultRootWindow(d), "_NET_WORKAREA", XA_CARDINAL);
  Box box{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  if (area.size() >= 4) {
    box = {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]), static_cast<int>(area[3])};
  }
  XCloseDisplay(d);
  return box;
}

void SetRootCursor(const std::string& display, uint32_t rgb, int side) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  const Window root = DefaultRootWindow(d);
  const Pixmap bits = XCreatePixmap(d, root, side, side, 1);
  GC gc = XCreateGC(d, bits, 0, nullptr);
  XSetForeground(d, gc, 1);
  XFillRectangle(d, bits, gc, 0, 0, side, side);
  XColor colour{};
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
