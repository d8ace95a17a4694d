#pragma once
// Window pixels -> remote desktop pixels through the same letterbox the renderer draws with, so a
// click lands on the remote pixel shown under the pointer.
#include <cstdint>

namespace quennix {

struct RemotePoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const RemotePoint&) const = default;
};

// False (and (0, 0)) when the client area or the remote size is empty; otherwise the point, clamped
// to the desktop (a point in a letterbox bar lands on the nearest edge).
bool ClientToRemote(int clientWidth, int clientHeight, int desktopWidth, int desktopHeight, int cx, int cy,
                    RemotePoint& out);

}  // namespace quennix
