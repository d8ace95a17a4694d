/*
 * Reads the whole framebuffer into a tightly packed buffer, four bytes per pixel.
 */
#include "viewer/render/gl_framebuffer_readback.h"

namespace quennix {

bool GlFramebufferReadback::ReadRowsBottomUp(std::vector<uint8_t>& out) const {
  out.resize(size_t{width_} * height_ * 4);
  // Drains errors left by earlier calls, so the last check judges only this read.
  while (gl_.glGetError() != GL_NO_ERROR) {
  }
  gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  gl_.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl_.glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_BGRA, GL_UNSIGNED_BYTE,
                   out.data());
  return gl_.glGetError() == GL_NO_ERROR;
}

}  // namespace quennix
