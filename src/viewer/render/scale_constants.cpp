/*
 * Turns integer picture and viewport sizes into the float vectors that the shaders read as
 * uniforms, with a viewport side of 0 or less replaced by 1 before it divides.
 */
#include "viewer/render/scale_constants.h"

namespace quennix {

ScaleConstants MakeScaleConstants(uint32_t dw, uint32_t dh, uint32_t vw, uint32_t vh, int pw, int ph, bool sharp) {
  const float w = pw > 0 ? static_cast<float>(pw) : 1.0f;
  const float h = ph > 0 ? static_cast<float>(ph) : 1.0f;
  ScaleConstants c;
  c.scaleDesktop[0] = static_cast<float>(dw);
  c.scaleDesktop[1] = static_cast<float>(dh);
  // A desktop 3840 wide on a viewport 1920 wide gives 2: above 1 the picture shrinks, below 1 it
  // grows.
  c.scaleDesktop[2] = static_cast<float>(dw) / w;
  c.scaleDesktop[3] = static_cast<float>(dh) / h;
  c.scaleVid[0] = static_cast<float>(vw);
  c.scaleVid[1] = static_cast<float>(vh);
  c.scaleVid[2] = vw == 0 ? 1.0f : static_cast<float>(vw) / w;
  c.scaleVid[3] = vh == 0 ? 1.0f : static_cast<float>(vh) / h;
  c.scaleMode[0] = sharp ? 1.0f : 0.0f;
  return c;
}

CompositeConstants MakeCompositeConstants(uint32_t dw, uint32_t dh, uint32_t cols, uint32_t rows) {
  CompositeConstants c;
  c.desktop[0] = static_cast<float>(dw);
  c.desktop[1] = static_cast<float>(dh);
  // Subtracting after the cast makes zero columns -1, where unsigned arithmetic would wrap to a
  // huge value.
  c.desktop[2] = static_cast<float>(cols) - 1.0f;
  c.desktop[3] = static_cast<float>(rows) - 1.0f;
  return c;
}

}  // namespace quennix
