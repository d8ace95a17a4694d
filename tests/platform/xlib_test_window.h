#pragma once
// A small window of the test's own on an Xvfb display, with the input events that reach it read
// through Xlib, waiting a bounded time for each.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>

namespace quennix::test {

class XlibTestWindow {
 public:
  XlibTestWindow(const std::string& display, int x, int y, int width, int height) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    if (Next(MapNotify)) {
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XSync(display_, False);
      mapped_ = true;
    }
  }
  ~XlibTestWindow() {
    if (display_ == nullptr) return;
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  XlibTestWindow(const XlibTestWindow&) = delete;
  XlibTestWindow& operator=(const XlibTestWindow&) = delete;

  bool ok() const { return mapped_; }
  Display* display() const { return display_; }
  Window window() const { return window_; }

  // The next event of this type (others are passed over), or nothing after two seconds.
  std::optional<XEvent> Next(int type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        if (event.type == type) return event;
      }
      pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
      poll(&pfd, 1, 50);
    }
    return std::nullopt;
  }

  // Drops whatever arrived so far.
  void Drain() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  // The keysym the key event's keycode carries unshifted, as a client would look it up.
  unsigned long KeysymOf(XEvent& event) { return XLookupKeysym(&event.xkey, 0); }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  bool mapped_ = false;
};

}  // namespace quennix::test
