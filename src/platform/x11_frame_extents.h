#pragma once
// The frame a window manager puts around a top-level window, known before the window is first
// shown: a window that is to be placed frame and all (its title bar on the screen) needs the
// frame's size before it is mapped, when the toolkit does not know it yet.
#include <optional>

namespace quennix {

struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// xDisplay: the program's Xlib Display; window: the top-level window's X id. Asks a window manager
// that offers it (_NET_REQUEST_FRAME_EXTENTS) and waits for the answer at most boundMs. Nothing
// without a window manager, or when it does not answer in time.
std::optional<FrameExtents> WindowFrameExtents(void* xDisplay, unsigned long window, int boundMs = 250);

}  // namespace quennix
