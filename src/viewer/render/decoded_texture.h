#pragma once
// A decoded picture that stays on the graphics device, and the device a GPU decoder draws on.
// The decoder renders into contexts shared with the renderer's, so its texture names are valid on
// the render thread too.
#include <QOpenGLContext>

#include <cstdint>
#include <memory>

namespace quennix {

struct DecodingDevice {
  QOpenGLContext* shareContext = nullptr;  // the renderer's context; a decoder's context shares with it
};

struct DecodedTexture {
  GLuint lumaArray = 0;    // GL_TEXTURE_2D_ARRAY of R8 luma planes
  GLuint chromaArray = 0;  // GL_TEXTURE_2D_ARRAY of RG8 chroma planes (U red, V green), half size
  std::shared_ptr<void> owner;  // keeps the decoder's arrays alive while the renderer copies from them
};

}  // namespace quennix
