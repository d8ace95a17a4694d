#include "viewer/render/renderer_gpu.h"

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

void RendererGpu::CreateFixedObjects() {
  QOpenGLExtraFunctions& f = gl();
  f.glGenVertexArrays(1, &vertexArray);
  linearSampler = MakeSampler(f, GL_LINEAR);
  pointSampler = MakeSampler(f, GL_NEAREST);
  f.glGenFramebuffers(2, copyFramebuffers);
  f.glGenFramebuffers(1, &dumpFramebuffer);
}

void RendererGpu::Release() {
  if (!context.context()) return;
  QOpenGLExtraFunctions& f = gl();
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
