#pragma once
// The remote-session window: hidden until the first picture of a viewer attempt, then titled
// "Quennix Remote Session — Connected"; the renderer draws into it and the pointer goes to the
// host. Closing it (after a confirmation) ends the viewer session.
#include <QWindow>

#include <functional>

namespace quennix {

class RemoteSessionWindow : public QWindow {
 public:
  RemoteSessionWindow();

  // New client size (not empty): for the renderer.
  std::function<void(int width, int height)> onResized;

  // Sized for the remote desktop (maximised when it does not fit the screen) and brought forward.
  void ShowForDesktop(int desktopWidth, int desktopHeight);
  void HideSession();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The pointer and its buttons go to the host, scaled to the remote desktop.
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SendButton(QMouseEvent* event, bool down);
};

}  // namespace quennix
