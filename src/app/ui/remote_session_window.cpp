#include "app/ui/remote_session_window.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/app_state.h"
#include "app/ui_thread.h"
#include "app/viewer_actions.h"
#include "platform/x11_frame_extents.h"
#include "viewer/viewer_session.h"
#include "viewer/window/stats_title.h"

namespace quennix {

namespace {

RemoteDesktopWindow::Hooks SessionHooks(RemoteSessionWindow* self) {
  RemoteDesktopWindow::Hooks hooks;
  hooks.channel.sessionExists = [] { return GetViewerSession() != nullptr; };
  hooks.channel.sendInput = [](const InputEvent& e) {
    auto session = GetViewerSession();
    return session && session->SendInputEvent(e);
  };
  hooks.channel.sendPointerMove = [](int32_t x, int32_t y) {
    auto session = GetViewerSession();
    return session && session->SendPointerMove(x, y);
  };
  hooks.desktopSize = [] { return RemoteSize{g_remoteDesktopWidth.load(), g_remoteDesktopHeight.load()}; };
  hooks.onResized = [self](int w, int h) {
    if (self->onResized) self->onResized(w, h);
  };
  hooks.heldInputsReleased = &g_heldInputsReleased;
  hooks.onDisconnect = [] {
    UiMessage m;
    m.id = WM_APP_VIEWER_DISCONNECT;
    PostUiMessage(std::move(m));
  };
  return hooks;
}

}  // namespace

RemoteSessionWindow::RemoteSessionWindow() : RemoteDesktopWindow(SessionHooks(this)) {
  // Updates of a later attempt find an empty cursor cache, whatever ended the one before.
  SetViewerCursorHandler([this](const CursorUpdatePacket& packet, const std::vector<uint8_t>& shape) {
    Cursor().HandleCursorUpdate(packet, shape, CurrentViewerAttempt());
  });
}

// The handler captures this, so it has to be removed before the window is gone.
RemoteSessionWindow::~RemoteSessionWindow() { SetViewerCursorHandler(nullptr); }

QMargins RemoteSessionWindow::FrameMargins() {
  const QMargins known = frameMargins();
  if (isVisible() && !known.isNull()) return known;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const std::optional<FrameExtents> extents =
      x11 ? WindowFrameExtents(x11->display(), static_cast<unsigned long>(winId())) : std::nullopt;
  if (!extents) return known;
  const qreal dpr = devicePixelRatio() > 0 ? devicePixelRatio() : 1.0;
  return QMargins(qRound(extents->left / dpr), qRound(extents->top / dpr), qRound(extents->right / dpr),
                  qRound(extents->bottom / dpr));
}

void RemoteSessionWindow::ShowForDesktop(int desktopWidth, int desktopHeight, QScreen* nearScreen) {
  QScreen* screen = nearScreen ? nearScreen : this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (desktopWidth > 0 && desktopHeight > 0 && screen != nullptr) {
    if (this->screen() != screen) setScreen(screen);
    const QRect work = screen->availableGeometry();
    const QMargins frame = FrameMargins();
    const QSize need(desktopWidth + frame.left() + frame.right(), desktopHeight + frame.top() + frame.bottom());
    // The frame is placed, not the client area, so the title bar and its close button stay on the
    // work area; a state left from the last session does not carry over.
    setWindowStates(Qt::WindowNoState);
    if (need.width() > work.width() || need.height() > work.height()) {
      setFramePosition(work.topLeft());
      showMaximized();
    } else {
      resize(desktopWidth, desktopHeight);
      setFramePosition(QPoint(work.left() + (work.width() - need.width()) / 2,
                              work.top() + (work.height() - need.height()) / 2));
      showNormal();
    }
  } else {
    show();
  }
  raise();
  requestActivate();
  setTitle(QString::fromUtf8(kRemoteTitleConnected));
  StartStatsTitleTimer();
}

void RemoteSessionWindow::HideSession() {
  StopTimers();
  hide();
  setTitle(QString::fromUtf8(kTitle));
}

}  // namespace quennix
