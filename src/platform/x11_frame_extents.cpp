/*
 * Finds a window's frame size by reading a property, and asks the window manager to set it when it
 * is not there yet. The request goes out only if the window manager lists it as supported, which
 * spares callers the full wait when no answer can come. After that the property is polled until it
 * appears or the time is up.
 */
#include "platform/x11_frame_extents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace quennix {
namespace {

std::optional<FrameExtents> ReadExtents(Display* d, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<FrameExtents> extents;
  // The length 4 counts 32-bit items: left, right, top, bottom. A missing property comes back with
  // type None and so gives nothing.
  if (XGetWindowProperty(d, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_CARDINAL && format == 32 && count == 4) {
    const long* v = reinterpret_cast<const long*>(data);  // format 32 arrives as longs
    extents = FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                           static_cast<int>(v[3])};
  }
  // Xlib may hand out a buffer even when type or count is not the wanted one, so it is freed on
  // each path.
  if (data != nullptr) XFree(data);
  return extents;
}

// Whether the running window manager lists the atom in _NET_SUPPORTED.
bool Supported(Display* d, Atom atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
  bool found = false;
  // Reads at most 4096 atoms; one listed beyond that would count as unsupported.
  if (XGetWindowProperty(d, DefaultRootWindow(d), supported, 0, 4096, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_ATOM && format == 32) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == atom;
  }
  if (data != nullptr) XFree(data);
  return found;
}

}  // namespace

std::optional<FrameExtents> WindowFrameExtents(void* xDisplay, unsigned long window, int boundMs) {
  auto* d = static_cast<Display*>(xDisplay);
  if (d == nullptr || window == 0) return std::nullopt;
  const Atom property = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  if (auto known = ReadExtents(d, window, property)) return known;
  const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  if (!Supported(d, request)) return std::nullopt;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = request;
  e.xclient.format = 32;
  // Window managers listen on the root window with these masks, so the message goes there and
  // names the window in its own field.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  // The answer is a property on the window; read it until it is there (each read is a round trip).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    // Reading before the deadline test gives at least one try, even with a bound of 0.
    if (auto answered = ReadExtents(d, window, property)) return answered;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quennix
