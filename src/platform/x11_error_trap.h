#pragma once
// Catches the X protocol errors of one connection on the calling thread instead of letting Xlib's
// default handler end the process. Errors of connections without an active trap go to the handler
// that was installed before ours.
#include <X11/Xlib.h>

namespace quennix {

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for the server to process every request so far (free when the last one was answered);
  // the first error code caught, 0 for none.
  int Sync();
  int error() const { return error_; }

 private:
  friend int HandleTrappedXError(Display*, XErrorEvent*);
  Display* display_;
  X11ErrorTrap* outer_;
  int error_ = 0;
};

}  // namespace quennix
