#include "viewer/render/desktop_pass.h"

#include <algorithm>

namespace quennix {

namespace {

// The programs' own tests: shrinking above 1.001, Catmull-Rom for video luma below 0.999.
bool Shrinks(bool sharp, uint32_t w, uint32_t h, float pw, float ph) {
  return sharp && std::max(static_cast<float>(w) / pw, static_cast<float>(h) / ph) > 1.001f;
}

bool Enlarges(bool sharp, uint32_t w, uint32_t h, float pw, float ph) {
  return sharp && std::min(static_cast<float>(w) / pw, static_cast<float>(h) / ph) < 0.999f;
}

}  // namespace

DesktopPass ChooseDesktopPass(const DesktopPassInputs& in) {
  const float pw = static_cast<float>(std::max(in.viewportWidth, 1));
  const float ph = static_cast<float>(std::max(in.viewportHeight, 1));
  const bool canvasShrinks = Shrinks(in.sharp, in.desktopWidth, in.desktopHeight, pw, ph);
  // A mask without video cells composes exactly like the canvas alone.
  if (in.videoPresent && !in.allLossless) {
    const bool videoFiltered = Shrinks(in.sharp, in.videoWidth, in.videoHeight, pw, ph) ||
                               Enlarges(in.sharp, in.videoWidth, in.videoHeight, pw, ph);
    return canvasShrinks || videoFiltered ? DesktopPass::kComposite : DesktopPass::kCompositeBilinear;
  }
  if (in.scale == 1.0f) return DesktopPass::kCopy;
  return canvasShrinks ? DesktopPass::kDesktop : DesktopPass::kBilinear;
}

}  // namespace quennix
