/*
 * Gives the window and its context one surface format and manages the context's life.
 * PrepareWindow comes first, then Create on the thread that will draw.
 */
#include "viewer/render/gl_window_context.h"

#include "platform/gl_driver_pin.h"

namespace quennix {

QSurfaceFormat GlWindowContext::Format() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSwapInterval(0);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setDepthBufferSize(0);
  format.setStencilBufferSize(0);
  return format;
}

bool GlWindowContext::PrepareWindow(QWindow& window) {
  // Surface type and format count when the native window is made, so they are set before create();
  // an existing window is only tested.
  if (window.handle() == nullptr) {
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.setFormat(Format());
    window.create();
  }
  return window.supportsOpenGL();
}

GlWindowContext::~GlWindowContext() { Destroy(); }

bool GlWindowContext::Create(QWindow* window) {
  window_ = window;
  context_ = std::make_unique<QOpenGLContext>();
  context_->setFormat(Format());
  if (!context_->create() || !context_->makeCurrent(window_)) {
    context_.reset();
    return false;
  }
  KeepGlDriverLoaded();
  const QSurfaceFormat made = context_->format();
  // A driver may grant less than was asked: 3.2 gives 32 and is refused, 4.1 gives 41 and passes.
  if (made.majorVersion() * 10 + made.minorVersion() < 33) {
    Destroy();
    return false;
  }
  return true;
}

void GlWindowContext::Destroy() {
  if (!context_) return;
  context_->doneCurrent();
  context_.reset();
}

}  // namespace quennix
