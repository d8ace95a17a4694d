#include "app/ui/remote_session_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>

#include "app/app_state.h"
#include "app/ui_thread.h"
#include "app/viewer_actions.h"
#include "core/input_event.h"
#include "viewer/viewer_session.h"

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

namespace quennix {
namespace {

// A point of the window on the remote desktop (the window shows it stretched to its size).
QPoint ToRemote(const QWindow& window, QPointF local) {
  const int w = std::max(1, window.width()), h = std::max(1, window.height());
  return {static_cast<int>(local.x() * g_remoteDesktopWidth / w), static_cast<int>(local.y() * g_remoteDesktopHeight / h)};
}

}  // namespace

void RemoteSessionWindow::mouseMoveEvent(QMouseEvent* event) {
  const auto session = GetViewerSession();
  if (!session) return;
  const QPoint p = ToRemote(*this, event->position());
  if (!session->SendPointerMove(p.x(), p.y())) {
    InputEvent move;
    move.x = p.x();
    move.y = p.y();
    session->SendInputEvent(move);
  }
}

void RemoteSessionWindow::mousePressEvent(QMouseEvent* event) { SendButton(event, true); }
void RemoteSessionWindow::mouseReleaseEvent(QMouseEvent* event) { SendButton(event, false); }

void RemoteSessionWindow::SendButton(QMouseEvent* event, bool down) {
  const auto session = GetViewerSession();
  if (!session) return;
  InputEvent e;
  e.kind = down ? InputEventType::ButtonDown : InputEventType::ButtonUp;
  e.button = event->button() == Qt::RightButton    ? InputEvent::kRightButton
             : event->button() == Qt::MiddleButton ? InputEvent::kMiddleButton
                                                   : InputEvent::kLeftButton;
  const QPoint p = ToRemote(*this, event->position());
  e.x = p.x();
  e.y = p.y();
  session->SendInputEvent(e);
}

}  // namespace quennix
