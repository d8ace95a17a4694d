#pragma once
// A desktop as users have it, for the window tests: its own X server, a window manager (openbox)
// that frames and places windows, and optionally a tray (trayer) that takes a strip at the bottom
// edge off the work area. Everything runs on its own display and ends by pid with the object.
#include <memory>
#include <string>

#include "support/x_tool.h"
#include "support/xvfb_display.h"

namespace quennix::test {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  bool Contains(const Rect& r) const { return r.x >= x && r.y >= y && r.Right() <= Right() && r.Bottom() <= Bottom(); }
};

class ManagedDesktop {
 public:
  ManagedDesktop(int width, int height, bool withTray);
  ~ManagedDesktop();
  // The X server runs and the window manager has taken the screen.
  bool ok() const { return ok_; }
  const std::string& display() const { return xvfb_.name(); }
  // A tray at the bottom edge that takes its strip off the work area; false when it did not.
  bool AddTray();

  // The work area the window manager gives programs (_NET_WORKAREA), or the screen.
  Rect WorkArea() const;
  // The first mapped top-level window whose title is exactly `title`, or 0.
  unsigned long FindWindow(const std::string& title) const;
  // Its client area on the screen, and the window manager's frame around it.
  Rect ClientRect(unsigned long window) const;
  Rect FrameRect(unsigned long window) const;

 private:
  XvfbDisplay xvfb_;
  std::unique_ptr<XToolProcess> wm_, tray_;
  bool ok_ = false;
};

}  // namespace quennix::test
