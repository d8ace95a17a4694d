#include "viewer/render/glx_partial_present.h"

#include <GL/glx.h>

#include <cstring>

namespace quennix {

bool GlxPartialPresent::Bind() {
  copySubBuffer_ = nullptr;
  Display* display = glXGetCurrentDisplay();
  if (display != nullptr) displayName_ = DisplayString(display);
  const GLXDrawable drawable = glXGetCurrentDrawable();
  if (display == nullptr || drawable == 0) return false;
  const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
  if (extensions == nullptr || std::strstr(extensions, "GLX_MESA_copy_sub_buffer") == nullptr) return false;
  auto* function = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA"));
  if (function == nullptr) return false;
  copySubBuffer_ = reinterpret_cast<CopySubBuffer>(function);
  display_ = display;
  drawable_ = drawable;
  return true;
}

void GlxPartialPresent::Present(int x, int y, int width, int height) const {
  if (copySubBuffer_ != nullptr && width > 0 && height > 0) copySubBuffer_(display_, drawable_, x, y, width, height);
}

}  // namespace quennix

namespace quennix {

std::string GlxPartialPresent::DisplayName() const { return displayName_; }

}  // namespace quennix
