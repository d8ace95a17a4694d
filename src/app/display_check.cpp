/*
 * Tests whether the X display opens, closing it again at once.
 */
#include "app/display_check.h"

#include <X11/Xlib.h>

namespace quennix {

bool DisplayAvailable() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace quennix
