#pragma once
// Which program draws the desktop: the cheapest one that gives the same pixels. On a software
// rasteriser the composition program costs many times a plain copy, so it runs only while video
// cells are on screen, and the area filter only while the canvas is really shrunk.
#include <cstdint>

namespace quennix {

enum class DesktopPass { kCopy, kBilinear, kDesktop, kComposite, kCompositeBilinear };

struct DesktopPassInputs {
  bool videoPresent = false;  // a video picture and the mask are on the device
  bool allLossless = false;   // no cell of the mask shows video
  float scale = 0;            // the letterbox scale (exactly 1 for a picture on the pixel grid)
  uint32_t desktopWidth = 0, desktopHeight = 0;
  uint32_t videoWidth = 0, videoHeight = 0;
  int viewportWidth = 0, viewportHeight = 0;
  bool sharp = true;
};

DesktopPass ChooseDesktopPass(const DesktopPassInputs& in);

}  // namespace quennix
