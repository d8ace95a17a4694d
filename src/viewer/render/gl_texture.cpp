#include "viewer/render/gl_texture.h"

namespace quennix {
namespace {

// Allocating with the layout the uploads use lets the driver store the texture that way, so an
// upload of BGRA pixels is a plain copy instead of a swizzle of every pixel.
GLenum ClientFormatFor(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_R8:
      return GL_RED;
    case GL_RG8:
      return GL_RG;
    default:
      return GL_BGRA;
  }
}

}  // namespace

GLenum EnsureTexture(QOpenGLExtraFunctions& gl, GlTexture& texture, GLenum internalFormat, uint32_t width,
                     uint32_t height) {
  if (texture && texture.width == width && texture.height == height && texture.internalFormat == internalFormat)
    return 0;
  ReleaseTexture(gl, texture);
  while (gl.glGetError() != GL_NO_ERROR) {
  }
  GLuint id = 0;
  gl.glGenTextures(1, &id);
  gl.glBindTexture(GL_TEXTURE_2D, id);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(width),
                  static_cast<GLsizei>(height), 0, ClientFormatFor(internalFormat), GL_UNSIGNED_BYTE, nullptr);
  const GLenum error = gl.glGetError();
  if (error != GL_NO_ERROR) {
    gl.glDeleteTextures(1, &id);
    return error;
  }
  texture = GlTexture{id, width, height, internalFormat};
  return 0;
}

void UploadTextureRect(QOpenGLExtraFunctions& gl, const GlTexture& texture, GLenum format, uint32_t x, uint32_t y,
                       uint32_t w, uint32_t h, const uint8_t* pixels, uint32_t rowPixels) {
  if (!texture || w == 0 || h == 0) return;
  gl.glBindTexture(GL_TEXTURE_2D, texture.id);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPixels));
  // BGRA as one 32-bit word per pixel (blue in the low byte) is the driver's quickest upload.
  const GLenum type = format == GL_BGRA ? GL_UNSIGNED_INT_8_8_8_8_REV : GL_UNSIGNED_BYTE;
  gl.glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w),
                     static_cast<GLsizei>(h), format, type, pixels);
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void ReleaseTexture(QOpenGLExtraFunctions& gl, GlTexture& texture) {
  if (texture.id != 0) gl.glDeleteTextures(1, &texture.id);
  texture = GlTexture{};
}

}  // namespace quennix
