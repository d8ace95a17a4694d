#include "viewer/window/client_to_remote.h"

#include <algorithm>
#include <cmath>

namespace quennix {

bool ClientToRemote(int clientWidth, int clientHeight, int desktopWidth, int desktopHeight, int cx, int cy,
                    RemotePoint& out) {
  out = {};
  if (clientWidth <= 0 || clientHeight <= 0 || desktopWidth <= 0 || desktopHeight <= 0) return false;
  // Single precision, as the renderer computes its letterbox.
  const float W = static_cast<float>(clientWidth), H = static_cast<float>(clientHeight);
  const float dw = static_cast<float>(desktopWidth), dh = static_cast<float>(desktopHeight);
  const float s = std::min(H / dh, W / dw);
  float oy = (H - s * dh) * 0.5f;
  float ox = (W - s * dw) * 0.5f;
  if (s == 1.0f) {
    ox = std::floor(ox);
    oy = std::floor(oy);
  }
  const int x = static_cast<int>((static_cast<float>(cx) + 0.5f - ox) / s);
  const int y = static_cast<int>((static_cast<float>(cy) + 0.5f - oy) / s);
  out.x = std::clamp(x, 0, desktopWidth - 1);
  out.y = std::clamp(y, 0, desktopHeight - 1);
  return true;
}

}  // namespace quennix
