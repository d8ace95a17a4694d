/*
 * Maps a window position to a desktop pixel by undoing the letterbox offset and scale.
 */
#include "viewer/window/client_to_remote.h"

#include <algorithm>

#include "viewer/render/fit_letterbox.h"

namespace quennix {

bool ClientToRemote(int clientWidth, int clientHeight, int desktopWidth, int desktopHeight, int cx, int cy,
                    RemotePoint& out) {
  out = {};
  if (clientWidth <= 0 || clientHeight <= 0 || desktopWidth <= 0 || desktopHeight <= 0) return false;
  // The inverse of the renderer's letterbox, in the same single precision.
  const Letterbox box = FitLetterbox(static_cast<uint32_t>(clientWidth), static_cast<uint32_t>(clientHeight),
                                     static_cast<uint32_t>(desktopWidth), static_cast<uint32_t>(desktopHeight));
  // Half a pixel is added to map the pixel's centre: with box.x 0 and scale 0.5, cx 3 gives 3.5 /
  // 0.5 = 7. Positions in a bar fall outside the desktop until the clamp below.
  const int x = static_cast<int>((static_cast<float>(cx) + 0.5f - box.x) / box.scale);
  const int y = static_cast<int>((static_cast<float>(cy) + 0.5f - box.y) / box.scale);
  out.x = std::clamp(x, 0, desktopWidth - 1);
  out.y = std::clamp(y, 0, desktopHeight - 1);
  return true;
}

}  // namespace quennix
