#pragma once
// Where the remote desktop sits in a window: the largest picture of the desktop's shape that fits,
// centred. The renderer draws into it and the remote-session window maps the pointer through it.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quennix {

struct Letterbox {
  float x = 0, y = 0, width = 0, height = 0, scale = 0;
};

inline Letterbox FitLetterbox(uint32_t targetW, uint32_t targetH, uint32_t srcW, uint32_t srcH) {
  Letterbox box;
  if (targetW == 0 || targetH == 0 || srcW == 0 || srcH == 0) return box;
  box.scale = std::min(static_cast<float>(targetH) / static_cast<float>(srcH),
                       static_cast<float>(targetW) / static_cast<float>(srcW));
  box.width = box.scale * static_cast<float>(srcW);
  box.height = box.scale * static_cast<float>(srcH);
  box.x = (static_cast<float>(targetW) - box.width) * 0.5f;
  box.y = (static_cast<float>(targetH) - box.height) * 0.5f;
  // A 1:1 picture sits on the pixel grid, so every sample falls on a texel centre.
  if (box.scale == 1.0f) {
    box.x = std::floor(box.x);
    box.y = std::floor(box.y);
  }
  return box;
}

}  // namespace quennix
