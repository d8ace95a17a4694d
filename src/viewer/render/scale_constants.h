#pragma once
// The scaling constants every desktop and composite draw hands its program: the desktop and video
// sizes, how many of their pixels fall on one target pixel, and whether the sharp filters are on.
#include <cstdint>

namespace quennix {

struct ScaleConstants {
  float scaleDesktop[4] = {};  // width, height, pixels per target pixel in x, in y
  float scaleVid[4] = {};      // the same for the video picture
  float scaleMode[4] = {};     // 1 with the sharp filters on, else 0; then zeros
};

// Viewport sizes that are not above 0 count as 1; a video size of 0 gives a ratio of 1.
ScaleConstants MakeScaleConstants(uint32_t dw, uint32_t dh, uint32_t vw, uint32_t vh, int pw, int ph, bool sharp);

// The composition constants: desktop width, height, mask columns - 1, mask rows - 1.
struct CompositeConstants {
  float desktop[4] = {};
};

CompositeConstants MakeCompositeConstants(uint32_t dw, uint32_t dh, uint32_t cols, uint32_t rows);

}  // namespace quennix
