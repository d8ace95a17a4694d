#pragma once
// Presents a part of the window's back buffer (GLX_MESA_copy_sub_buffer) for the context current on
// the calling thread. The back buffer is never swapped, so it keeps what was drawn and a frame only
// needs to draw and present what changed: on a software rasteriser a 64 x 64 change then costs a
// small fraction of a full 1080p draw and copy.
#include <string>

namespace quennix {

class GlxPartialPresent {
 public:
  // Looks the extension up for the current context's display and drawable; false without it.
  bool Bind();
  bool Available() const { return copySubBuffer_ != nullptr; }
  // The name of the display the current context draws on ("" before Bind).
  std::string DisplayName() const;
  // Copies the rectangle (OpenGL window coordinates, origin bottom left) to the window.
  void Present(int x, int y, int width, int height) const;

 private:
  using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);
  CopySubBuffer copySubBuffer_ = nullptr;
  void* display_ = nullptr;
  unsigned long drawable_ = 0;
  std::string displayName_;
};

}  // namespace quennix
