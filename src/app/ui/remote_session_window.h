#pragma once
// The remote-session window: hidden until the first picture of a viewer attempt, then titled
// "Quennix Remote Session — Connected". Closing it (after a confirmation) ends the viewer session.
#include <QWidget>

namespace quennix {

class RemoteSessionWindow : public QWidget {
 public:
  RemoteSessionWindow();

  // Sized for the remote desktop (maximised when it does not fit the screen) and brought forward.
  void ShowForDesktop(int desktopWidth, int desktopHeight);
  void HideSession();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace quennix
