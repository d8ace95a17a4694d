#include "viewer/render/desktop_pass.h"

#include <algorithm>

namespace quennix {

DesktopPass ChooseDesktopPass(const DesktopPassInputs& in) {
  // A mask without video cells composes exactly like the canvas alone.
  if (in.videoPresent && !in.allLossless) return DesktopPass::kComposite;
  if (in.scale == 1.0f) return DesktopPass::kCopy;
  const float rx = static_cast<float>(in.desktopWidth) / static_cast<float>(std::max(in.viewportWidth, 1));
  const float ry = static_cast<float>(in.desktopHeight) / static_cast<float>(std::max(in.viewportHeight, 1));
  // The same threshold as the programs' own test for shrinking.
  if (!in.sharp || std::max(rx, ry) <= 1.001f) return DesktopPass::kBilinear;
  return DesktopPass::kDesktop;
}

}  // namespace quennix
