#pragma once
// A framebuffer of the render thread's context as a canvas dump reads it: glReadPixels as BGRA,
// rows bottom first.
#include <QOpenGLExtraFunctions>

#include "core/dump/dumpable_texture.h"

namespace quennix {

class GlFramebufferReadback : public DumpableTexture {
 public:
  GlFramebufferReadback(QOpenGLExtraFunctions& gl, GLuint framebuffer, GLenum internalFormat, uint32_t width,
                        uint32_t height)
      : gl_(gl), framebuffer_(framebuffer), format_(internalFormat), width_(width), height_(height) {}

  uint32_t Format() const override { return format_; }
  uint32_t Width() const override { return width_; }
  uint32_t Height() const override { return height_; }
  bool ReadRowsBottomUp(std::vector<uint8_t>& out) const override;

 private:
  QOpenGLExtraFunctions& gl_;
  GLuint framebuffer_;
  uint32_t format_, width_, height_;
};

}  // namespace quennix
