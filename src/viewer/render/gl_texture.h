#pragma once
// A 2D texture of the render thread's OpenGL context: one mip level, linear filtering, edges
// clamped, so it is complete for sampling and for texelFetch alike.
#include <QOpenGLExtraFunctions>

#include <cstdint>

namespace quennix {

struct GlTexture {
  GLuint id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  GLenum internalFormat = 0;

  explicit operator bool() const { return id != 0; }
};

// Keeps the texture when it has this size and format, else makes a new one (contents undefined).
// Returns the OpenGL error code of a failed creation, 0 on success.
GLenum EnsureTexture(QOpenGLExtraFunctions& gl, GlTexture& texture, GLenum internalFormat, uint32_t width,
                     uint32_t height);
// Copies w x h pixels from rows of rowPixels pixels into the texture at (x, y).
void UploadTextureRect(QOpenGLExtraFunctions& gl, const GlTexture& texture, GLenum format, uint32_t x, uint32_t y,
                       uint32_t w, uint32_t h, const uint8_t* pixels, uint32_t rowPixels);
void ReleaseTexture(QOpenGLExtraFunctions& gl, GlTexture& texture);

}  // namespace quennix
