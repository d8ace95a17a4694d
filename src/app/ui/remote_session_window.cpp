#include "app/ui/remote_session_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "app/ui_thread.h"

namespace quennix {

RemoteSessionWindow::RemoteSessionWindow() {
  setWindowTitle(QStringLiteral("Quennix Remote Session"));
  setStyleSheet(QStringLiteral("background: black;"));
  resize(1280, 720);
}

void RemoteSessionWindow::ShowForDesktop(int desktopWidth, int desktopHeight) {
  setWindowTitle(QString::fromUtf8("Quennix Remote Session — Connected"));
  QScreen* screen = QGuiApplication::primaryScreen();
  if (desktopWidth > 0 && desktopHeight > 0 && screen) {
    const QRect work = screen->availableGeometry();
    if (desktopWidth > work.width() || desktopHeight > work.height()) {
      move(work.topLeft());
      showMaximized();
    } else {
      setGeometry(work.left() + (work.width() - desktopWidth) / 2, work.top() + (work.height() - desktopHeight) / 2,
                  desktopWidth, desktopHeight);
      showNormal();
    }
  } else {
    show();
  }
  raise();
  activateWindow();
}

void RemoteSessionWindow::HideSession() {
  hide();
  setWindowTitle(QStringLiteral("Quennix Remote Session"));
}

void RemoteSessionWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (QMessageBox::question(this, QStringLiteral("Quennix"), QStringLiteral("Disconnect from the remote computer?")) !=
      QMessageBox::Yes) {
    return;
  }
  UiMessage m;
  m.id = WM_APP_VIEWER_DISCONNECT;
  PostUiMessage(std::move(m));
}

}  // namespace quennix
