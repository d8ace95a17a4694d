#pragma once
// The plain screen copy: XGetImage of the root window, no shared memory (works over any X
// connection, remote ones included).
#include <X11/Xlib.h>

#include "platform/screen_copier.h"

namespace quennix {

class X11ScreenCopier : public ScreenCopier {
 public:
  X11ScreenCopier(Display* display, int screen) : display_(display), root_(RootWindow(display, screen)) {}
  bool Copy(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t& error) override;

 private:
  Display* display_;
  Window root_;
};

}  // namespace quennix
