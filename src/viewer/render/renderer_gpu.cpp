/*
 * Creates and frees the render thread's device objects, and keeps the bounding boxes that tell a
 * frame what changed. CreateFixedObjects and Release both need the context current.
 */
#include "viewer/render/renderer_gpu.h"

#include <algorithm>

namespace quennix {
namespace {

GLuint MakeSampler(QOpenGLExtraFunctions& gl, GLint filter) {
  GLuint sampler = 0;
  gl.glGenSamplers(1, &sampler);
  gl.glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
  gl.glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
  gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  return sampler;
}

}  // namespace

// Grows to the box around both. Empty rectangles are left out, or a default one would pull the box
// to the origin.
void WindowRect::Join(const WindowRect& r) {
  if (r.Empty()) return;
  if (Empty()) {
    *this = r;
    return;
  }
  x0 = std::min(x0, r.x0);
  y0 = std::min(y0, r.y0);
  x1 = std::max(x1, r.x1);
  y1 = std::max(y1, r.y1);
}

// A rectangle wholly outside comes out inverted, such as x0 2000 with x1 1920, which Empty()
// reports as empty.
WindowRect WindowRect::Clipped(int width, int height) const {
  return WindowRect{std::max(x0, 0), std::max(y0, 0), std::min(x1, width), std::min(y1, height)};
}

void BackBufferState::AddCanvasDamage(const DirtyRect& r) {
  if (!canvasDamaged) {
    canvasDamage = r;
    canvasDamaged = true;
    return;
  }
  // The far edges are taken before x and y move: x 10, w 20 joined with x 50, w 10 gives right 60,
  // then x 10 and w 50.
  const uint32_t right = std::max(canvasDamage.x + canvasDamage.w, r.x + r.w);
  const uint32_t bottom = std::max(canvasDamage.y + canvasDamage.h, r.y + r.h);
  canvasDamage.x = std::min(canvasDamage.x, r.x);
  canvasDamage.y = std::min(canvasDamage.y, r.y);
  canvasDamage.w = right - canvasDamage.x;
  canvasDamage.h = bottom - canvasDamage.y;
}

void RendererGpu::CreateFixedObjects() {
  QOpenGLExtraFunctions& f = gl();
  f.glGenVertexArrays(1, &vertexArray);
  linearSampler = MakeSampler(f, GL_LINEAR);
  pointSampler = MakeSampler(f, GL_NEAREST);
  f.glGenFramebuffers(2, copyFramebuffers);
  f.glGenFramebuffers(1, &dumpFramebuffer);
  // The result can be ignored, since Available() reports it later.
  partialPresent.Bind();
}

void RendererGpu::Release() {
  if (!context.context()) return;
  QOpenGLExtraFunctions& f = gl();
  // The objects belong to the context, so they go before it is destroyed at the end.
  if (frameFence) f.glDeleteSync(frameFence);
  frameFence = nullptr;
  for (GlTexture* t : {&desktop, &mask, &videoY, &videoUV, &cursor, &dumpTarget}) ReleaseTexture(f, *t);
  ReleasePrograms(f, programs);
  if (vertexArray) f.glDeleteVertexArrays(1, &vertexArray);
  for (GLuint s : {linearSampler, pointSampler}) {
    if (s) f.glDeleteSamplers(1, &s);
  }
  f.glDeleteFramebuffers(2, copyFramebuffers);
  if (dumpFramebuffer) f.glDeleteFramebuffers(1, &dumpFramebuffer);
  vertexArray = linearSampler = pointSampler = dumpFramebuffer = 0;
  copyFramebuffers[0] = copyFramebuffers[1] = 0;
  context.Destroy();
}

}  // namespace quennix
