/*
 * Each function opens its own connection to the named display, makes its request and closes the
 * connection, so calls share no state. If the display cannot be opened, the caller gets an empty
 * result or false, and DropFocus does nothing.
 */
#include "support/x_screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace quennix::test {

ScreenGrab GrabXScreen(const std::string& display) {
  ScreenGrab grab;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return grab;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attrs;
  XGetWindowAttributes(d, root, &attrs);
  if (XImage* image = XGetImage(d, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)) {
    grab.width = attrs.width;
    grab.height = attrs.height;
    grab.pixels.resize(static_cast<size_t>(grab.width) * grab.height);
    for (int y = 0; y < grab.height; ++y) {
      for (int x = 0; x < grab.width; ++x) {
        // Only the low 24 bits are kept and alpha is forced: 0x00102030 becomes 0xFF102030.
        grab.pixels[static_cast<size_t>(y) * grab.width + x] =
            0xFF000000u | (static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return grab;
}

PointerLook ReadPointerLook(const std::string& display) {
  PointerLook look;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return look;
  if (XFixesCursorImage* image = XFixesGetCursorImage(d)) {
    look.width = image->width;
    look.height = image->height;
    look.xhot = image->xhot;
    look.yhot = image->yhot;
    for (int i = 0; i < image->width * image->height; ++i) {
      // Xlib hands over each 32-bit pixel in an unsigned long, which may be 64 bits wide, so they
      // are narrowed one by one.
      look.pixels.push_back(static_cast<uint32_t>(image->pixels[i]));
    }
    XFree(image);
  }
  XCloseDisplay(d);
  return look;
}

bool KeyIsDown(const std::string& display, int keycode) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  XCloseDisplay(d);
  // One bit per keycode: 38 is bit 6 of byte 4.
  return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

void DropFocus(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XSetInputFocus(d, None, RevertToNone, CurrentTime);
  // Waits until the server has handled the request, so the focus is gone on return.
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace quennix::test
