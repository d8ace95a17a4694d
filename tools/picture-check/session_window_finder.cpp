/*
 * Walks a display's window tree from the root down and returns the place and size of the first
 * window that is viewable, has the expected title and belongs to the given process.
 * FindSessionWindow starts Search at the root, and Search tests each window it reaches with
 * IsSessionWindow. Nothing is kept between calls, so each one sees the windows as they are then.
 */
#include "session_window_finder.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kTitlePrefix = "Quennix Remote Session";
constexpr int kMaxDepth = 4;  // a window manager's frames put the window a level or two down

std::string Title(Display* display, Window window) {
  std::string title;
  XTextProperty property;
  if (XGetWMName(display, window, &property) != 0 && property.value != nullptr) {
    title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
  }
  return title;
}

std::optional<pid_t> WindowPid(Display* display, Window window) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    // Xlib hands format 32 items over as longs, 8 bytes each on 64-bit Linux, so the value is read
    // as unsigned long and then narrowed.
    if (format == 32 && items == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

bool IsSessionWindow(Display* display, Window window, pid_t viewerPid) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
  if (Title(display, window).rfind(kTitlePrefix, 0) != 0) return false;
  // A window without the property gives an empty optional, which equals no pid.
  return WindowPid(display, window) == viewerPid;
}

std::optional<Window> Search(Display* display, Window parent, pid_t viewerPid, int depth) {
  if (IsSessionWindow(display, parent, viewerPid)) return parent;
  if (depth == kMaxDepth) return std::nullopt;
  Window root, up, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  // XQueryTree lists children from bottom to top; counting down tries the topmost first, so that
  // one wins when several match.
  for (unsigned int i = count; i-- > 0 && !found;) found = Search(display, children[i], viewerPid, depth + 1);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

std::optional<XRect> FindSessionWindow(Display* display, pid_t viewerPid) {
  const Window root = DefaultRootWindow(display);
  const std::optional<Window> window = Search(display, root, viewerPid, 0);
  if (!window) return std::nullopt;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, *window, &attributes) == 0) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  // The attributes give a position relative to the parent, which may be a frame, so the inside's
  // corner is translated to root coordinates.
  XTranslateCoordinates(display, *window, root, 0, 0, &x, &y, &child);
  return XRect{x, y, attributes.width, attributes.height};
}
