// The UI thread's message and timer table: each message goes to its role's handler.
#include "app/app_window.h"
#include "app/host_actions.h"
#include "app/ui_thread.h"
#include "app/viewer_actions.h"

namespace quennix {

namespace {
// Null until RunQuennix registers its main window, and null again once the message loop has ended,
// so callers test it first. The pointer is not owned: whoever registers a window must clear it
// before that window goes.
AppWindow* g_appWindow = nullptr;
}

AppWindow* GetAppWindow() { return g_appWindow; }
void SetAppWindow(AppWindow* window) { g_appWindow = window; }

void HandleUiMessage(UiMessage& m) {
  switch (m.id) {
    case WM_APP_HOST_CONNECTED: OnHostConnectedMessage(); break;
    case WM_APP_HOST_REGISTERED: OnHostRegisteredMessage(m); break;
    case WM_APP_HOST_REQUEST: OnHostRequestMessage(m); break;
    case WM_APP_HOST_PEER_LEFT: OnHostPeerLeftMessage(); break;
    case WM_APP_HOST_STATE: OnHostStateMessage(m); break;
    case WM_APP_HOST_SIGNALING_ERROR: OnHostSignalingErrorMessage(m); break;
    case WM_APP_HOST_SIGNALING_LOST: OnHostSignalingLostMessage(); break;
    case WM_APP_HOST_SESSION_FAILED: OnHostSessionFailedMessage(); break;
    case WM_APP_HOST_SERVER_CHOSEN: OnHostServerChosenMessage(m); break;
    case WM_APP_VIEWER_STATUS: OnViewerStatusMessage(m); break;
    case WM_APP_VIEWER_VIDEO_READY: OnViewerVideoReadyMessage(); break;
    case WM_APP_VIEWER_ENDED: OnViewerEndedMessage(m); break;
    case WM_APP_VIEWER_DECLINED: OnViewerDeclinedMessage(m); break;
    case WM_APP_VIEWER_FAILED: OnViewerFailedMessage(m); break;
    case WM_APP_VIEWER_DISCONNECT: EndViewerSession(SessionOutcome::kCancelled, SessionEndedBy::kUser); break;
    case WM_APP_VIEWER_NEXT_SERVER: OnViewerNextServerMessage(m); break;
    case WM_APP_VIEWER_WAITING: OnViewerWaitingMessage(m); break;
    default: break;  // WM_APP_TRAY and WM_APP_REFRESH_CURSOR go to their windows directly
  }
}

void HandleMainTimer(int timerId) {
  switch (timerId) {
    case TIMER_HOST_RETRY: OnHostRetryTimer(); break;
    case TIMER_APPROVAL_COUNTDOWN: OnApprovalCountdownTimer(); break;
    case TIMER_DISCONNECT_AFTER: OnDisconnectAfterTimer(); break;
    case TIMER_APPROVAL_WAIT: OnApprovalWaitTimer(); break;
    default:
      if (AppWindow* window = GetAppWindow()) window->OnTimer(timerId);
      break;
  }
}

}  // namespace quennix
