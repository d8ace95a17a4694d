#include "managed_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/x11_error_trap.h"

namespace quennix::test {
namespace {

// A connection of its own whose X errors are caught: the windows it asks about belong to other
// programs and may be gone by the time the server answers.
class TrappedDisplay {
 public:
  explicit TrappedDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_) trap_.emplace(display_);
  }
  ~TrappedDisplay() {
    trap_.reset();
    if (display_) XCloseDisplay(display_);
  }
  TrappedDisplay(const TrappedDisplay&) = delete;
  TrappedDisplay& operator=(const TrappedDisplay&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
  std::optional<X11ErrorTrap> trap_;
};

// The values of a CARDINAL[] property, or empty.
std::vector<long> Cardinals(Display* d, Window w, const char* name) {
  std::vector<long> out;
  Atom type;
  int format;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, XA_CARDINAL, &type, &format, &count, &rest,
                         &data) == Success &&
      data != nullptr && format == 32) {
    const long* values = reinterpret_cast<const long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

bool WindowManagerRuns(const std::string& display) {
  TrappedDisplay connection(display);
  Display* d = connection.get();
  if (!d) return false;
  const bool runs = !Cardinals(d, DefaultRootWindow(d), "_NET_WORKAREA").empty();
  return runs;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Window Search(Display* d, Window w, const std::string& title) {
  XWindowAttributes a;
  if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
    XTextProperty name;
    if (XGetWMName(d, w, &name) && name.value != nullptr) {
      const bool same = std::string(reinterpret_cast<char*>(name.value), name.nitems) == title;
      XFree(name.value);
      if (same) return w;
    }
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && found == 0; ++i) found = Search(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

ManagedDesktop::ManagedDesktop(int width, int height, bool withTray) : xvfb_(width, height) {
  if (!xvfb_.ok()) return;
  wm_ = std::make_unique<XToolProcess>(display(), std::vector<std::string>{"openbox", "--sm-disable"});
  if (!WaitUntil([this] { return WindowManagerRuns(display()); }, std::chrono::seconds(20))) return;
  ok_ = !withTray || AddTray();
}

bool ManagedDesktop::AddTray() {
  const Rect before = WorkArea();
  tray_ = std::make_unique<XToolProcess>(
      display(), std::vector<std::string>{"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                          "--width", "120", "--height", "32", "--SetDockType", "true",
                                          "--SetPartialStrut", "true"});
  return WaitUntil([&] { return WorkArea().height < before.height; }, std::chrono::seconds(20));
}

ManagedDesktop::~ManagedDesktop() {
  tray_.reset();
  wm_.reset();
}

Rect ManagedDesktop::WorkArea() const {
  Rect r;
  TrappedDisplay connection(display());
  Display* d = connection.get();
  if (!d) return r;
  const std::vector<long> area = Cardinals(d, DefaultRootWindow(d), "_NET_WORKAREA");
  if (area.size() >= 4) {
    r = {int(area[0]), int(area[1]), int(area[2]), int(area[3])};
  } else {
    r = {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  }
  return r;
}

unsigned long ManagedDesktop::FindWindow(const std::string& title) const {
  TrappedDisplay connection(display());
  Display* d = connection.get();
  if (!d) return 0;
  const Window w = Search(d, DefaultRootWindow(d), title);
  return w;
}

Rect ManagedDesktop::ClientRect(unsigned long window) const {
  Rect r;
  TrappedDisplay connection(display());
  Display* d = connection.get();
  if (!d) return r;
  XWindowAttributes a;
  Window child;
  int x = 0, y = 0;
  if (XGetWindowAttributes(d, window, &a) &&
      XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
    r = {x, y, a.width, a.height};
  }
  return r;
}

Rect ManagedDesktop::FrameRect(unsigned long window) const {
  Rect r = ClientRect(window);
  TrappedDisplay connection(display());
  Display* d = connection.get();
  if (!d) return r;
  const std::vector<long> e = Cardinals(d, window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
  if (e.size() == 4) r = {r.x - int(e[0]), r.y - int(e[2]), r.width + int(e[0] + e[1]), r.height + int(e[2] + e[3])};
  return r;
}

}  // namespace quennix::test
