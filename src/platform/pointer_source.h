#pragma once
// The X pointer of one screen: its position (XQueryPointer) and its current shape (XFixes), the
// shape converted from XFixes' ARGB longs to BGRA bytes.
#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "platform/capture_types.h"

namespace quennix {

struct PointerShape {
  PointerShapeInfo info;
  std::vector<uint8_t> bgra;  // width x height x 4 bytes, rows packed
};

class PointerSource {
 public:
  PointerSource(Display* display, Window root) : display_(display), root_(root) {}

  // False when the pointer cannot be queried; visible = the pointer is on this screen.
  bool Query(CursorState& out) const;
  // False when XFixes gives no image. The shape is reported as a colour shape (type 2).
  bool FetchShape(PointerShape& out) const;

 private:
  Display* display_;
  Window root_;
};

}  // namespace quennix
