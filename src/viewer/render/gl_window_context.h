#pragma once
// The render thread's OpenGL 3.3 core context on the window it draws into: made and made current on
// the calling thread, swap interval 0 so presenting never waits for the display.
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>
#include <QWindow>

#include <memory>

namespace quennix {

class GlWindowContext {
 public:
  // The format the window and the context agree on.
  static QSurfaceFormat Format();
  // Prepares a window that has no native window yet; on the UI thread. False when the window
  // already exists without an OpenGL surface.
  static bool PrepareWindow(QWindow& window);

  ~GlWindowContext();
  bool Create(QWindow* window);
  void Destroy();

  QOpenGLExtraFunctions& gl() { return *context_->extraFunctions(); }
  QOpenGLContext* context() const { return context_.get(); }
  GLuint DefaultFramebuffer() const { return context_->defaultFramebufferObject(); }
  bool TearingOn() const { return context_ && context_->format().swapInterval() == 0; }
  void Swap() { context_->swapBuffers(window_); }

 private:
  QWindow* window_ = nullptr;
  std::unique_ptr<QOpenGLContext> context_;
};

}  // namespace quennix
