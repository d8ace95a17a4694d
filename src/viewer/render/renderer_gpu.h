#pragma once
// What the render thread keeps on the device: its context, the programs, samplers and textures.
// Only the render thread touches these; producers write the renderer's CPU staging instead.
#include <QOpenGLExtraFunctions>

#include <cstdint>

#include "viewer/render/gl_programs.h"
#include "viewer/render/gl_texture.h"
#include "viewer/render/gl_window_context.h"

namespace quennix {

struct RendererGpu {
  GlWindowContext context;
  GlPrograms programs;
  GLuint vertexArray = 0;  // empty: every vertex comes from its id
  GLuint linearSampler = 0;
  GLuint pointSampler = 0;
  GlTexture desktop;  // BGRA canvas (RGBA8, uploaded as BGRA)
  GlTexture mask;     // R8, one texel per cell
  GlTexture videoY;   // R8
  GlTexture videoUV;  // RG8
  GlTexture cursor;   // BGRA shape
  uint64_t cursorGeneration = 0;
  GLuint copyFramebuffers[2] = {0, 0};  // read and draw sides of a device-side copy
  GLuint dumpFramebuffer = 0;
  GlTexture dumpTarget;
  GLsync frameFence = nullptr;

  QOpenGLExtraFunctions& gl() { return context.gl(); }
  // Samplers, the vertex array and framebuffers; after the programs.
  void CreateFixedObjects();
  void Release();
};

}  // namespace quennix
