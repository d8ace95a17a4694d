#include "app/ui/remote_session_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>

#include "app/ui_thread.h"

namespace quennix {

RemoteSessionWindow::RemoteSessionWindow() {
  setTitle(QStringLiteral("Quennix Remote Session"));
  resize(1280, 720);
}

void RemoteSessionWindow::ShowForDesktop(int desktopWidth, int desktopHeight) {
  setTitle(QString::fromUtf8("Quennix Remote Session — Connected"));
  QScreen* screen = QGuiApplication::primaryScreen();
  if (desktopWidth > 0 && desktopHeight > 0 && screen) {
    const QRect work = screen->availableGeometry();
    if (desktopWidth > work.width() || desktopHeight > work.height()) {
      setPosition(work.topLeft());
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
  requestActivate();
}

void RemoteSessionWindow::HideSession() {
  hide();
  setTitle(QStringLiteral("Quennix Remote Session"));
}

void RemoteSessionWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (QMessageBox::question(nullptr, QStringLiteral("Quennix"), QStringLiteral("Disconnect from the remote computer?")) !=
      QMessageBox::Yes) {
    return;
  }
  UiMessage m;
  m.id = WM_APP_VIEWER_DISCONNECT;
  PostUiMessage(std::move(m));
}

void RemoteSessionWindow::resizeEvent(QResizeEvent* event) {
  QWindow::resizeEvent(event);
  const QSize size = event->size() * devicePixelRatio();
  if (onResized && size.width() > 0 && size.height() > 0) onResized(size.width(), size.height());
}

}  // namespace quennix
