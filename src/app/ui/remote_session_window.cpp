/*
 * Connects the general remote desktop window to the application through a set of hooks, and shows
 * or hides it for a session. Input goes from the window through the hooks to the current viewer
 * session; cursor updates come back through a global handler that lives as long as the window.
 */
#include "app/ui/remote_session_window.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/app_state.h"
#include "app/ui_thread.h"
#include "app/viewer_actions.h"
#include "viewer/viewer_session.h"
#include "viewer/window/stats_title.h"

namespace quennix {

namespace {

// Runs before the base class is constructed, so self may only be stored here and not used until a
// hook fires. The session is looked up anew on each call; without one the sends return false.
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

void RemoteSessionWindow::ShowForDesktop(int desktopWidth, int desktopHeight) {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (desktopWidth > 0 && desktopHeight > 0 && screen != nullptr) {
    const QRect work = screen->availableGeometry();
    const QMargins frame = frameMargins();
    const int needW = desktopWidth + frame.left() + frame.right();
    const int needH = desktopHeight + frame.top() + frame.bottom();
    if (needW > work.width() || needH > work.height()) {
      setFramePosition(work.topLeft());
      showMaximized();
    } else {
      // setGeometry places the area inside the frame, hence the added margins. For a 1280 x 720
      // desktop on a 1920 x 1040 work area at (0, 0), with margins of 8 and a top of 31, the outer
      // size is 1296 x 759 and the position (320, 171).
      setGeometry(work.left() + (work.width() - needW) / 2 + frame.left(),
                  work.top() + (work.height() - needH) / 2 + frame.top(), desktopWidth, desktopHeight);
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
