#include "app/host_actions.h"

#include <exception>
#include <mutex>

#include "app/app_callbacks.h"
#include "app/app_state.h"
#include "app/app_window.h"
#include "app/host_offer_gate.h"
#include "app/report_hooks.h"
#include "app/ui_thread.h"
#include "core/log.h"
#include "core/text.h"
#include "host/host_session.h"

namespace quennix {
namespace {

constexpr const char* kTag = "Quennix";
constexpr int kMaxBackoffSec = 30;

// The current host session was accepted and is being shared (UI thread only).
bool g_hostSessionShared = false;

// Whether the current signaling connection attempt opened, and the error it raised (UI thread
// only): a server never reached keeps its error on the status line instead of "Reconnecting...".
bool g_hostSignalingOpened = false;
std::u16string g_hostSignalingError;

// Starts a connection to the chosen server; false when not even the opening could start.
bool ConnectHostSignaling() {
  g_hostSignalingOpened = false;
  g_hostSignalingError.clear();
  if (g_hostSignaling.Connect(g_hostServerUrl)) return true;
  SetHostStatus(UnreachableServerText(g_hostServerUrl, u"the address cannot be opened"), kStatusError);
  SetNetworkStatus(std::u16string(u"Signaling Offline"), kStatusError);
  return false;
}

template <typename F>
void WithWindow(F f) {
  if (AppWindow* window = GetAppWindow()) f(*window);
}

void Repaint() {
  WithWindow([](AppWindow& w) { w.Repaint(); });
}

void ShowNormalButtons() {
  WithWindow([](AppWindow& w) { w.ShowApprovalButtons(false); });
}

// Stops the current session while holding its mutex (the viewer-left and local-disconnect paths).
void StopHostSessionLocked() {
  std::lock_guard<std::mutex> lock(g_hostSessionMutex);
  if (g_hostSession) {
    g_hostSession->Stop();
    g_hostSession.reset();
  }
  g_hostSessionShared = false;
}

// Back from sharing to the main window: tray icon gone, Disconnect disabled.
void LeaveSharing() {
  WithWindow([](AppWindow& w) {
    w.RemoveTrayIcon();
    w.ShowMain();
    w.SetDisconnectEnabled(false);
  });
  AppState::trayIconShown = false;
}

void ReconnectHostSignaling() {
  AppState::hostSignalingClosing = false;
  g_hostRetryBackoffSec = 1;
  g_hostSignaling.Close();
  if (!ConnectHostSignaling()) SetMainTimer(TIMER_HOST_RETRY, 2000);
}

void ShowApprovalPrompt() {
  Log(kLogInfo, kTag, "Incoming connection request. Displaying approval prompt.");
  g_approvalPending = true;
  g_approvalSecondsLeft = 30;
  SetMainTimer(TIMER_APPROVAL_COUNTDOWN, 1000);
  WithWindow([](AppWindow& w) {
    w.ShowApprovalButtons(true);
    w.AlertIncomingRequest();
  });
  Repaint();
}

void EndApprovalPrompt() {
  g_approvalPending = false;
  KillMainTimer(TIMER_APPROVAL_COUNTDOWN);
  ShowNormalButtons();
}

// Ends the pending request without accepting it: the prepared session goes, the shared one stays.
void RefusePendingRequest(const std::string& reason) {
  if (!g_hostSessionShared) StopHostSession();
  g_hostSignaling.SendReject(reason);
}

}  // namespace

bool PrepareHostSession() {
  ReportFinishHost(SessionOutcome::kCancelled, SessionEndedBy::kPeer);
  ReportHostPrepared(g_hostSignaling.GetTelemetryTicket());
  {
    std::lock_guard<std::mutex> lock(g_hostSessionMutex);
    if (g_hostSession) {
      Log(kLogInfo, kTag, "Shutting down existing HostSession before starting new session.");
      g_hostSession->Stop();
      g_hostSession.reset();
    }
  }
  g_hostSessionShared = false;
  auto session = std::make_shared<HostSession>();
  session->SetAcceptanceRequired(true);
  session->SetIceServers(g_hostSignaling.GetIceServers());
  HostOfferGate::Instance().Reset();
  bool ok = false;
  try {
    ok = session->Initialize(SendHostSignal, SendHostCandidate, OnHostSessionState);
  } catch (const std::exception& e) {
    Log(kLogError, kTag, std::string("Exception during HostSession::Initialize: ") + e.what());
  }
  if (ok) {
    std::lock_guard<std::mutex> lock(g_hostSessionMutex);
    g_hostSession = session;
    return true;
  }
  Log(kLogError, kTag, "Failed to initialize HostSession for incoming request.");
  ReportFinishHost(SessionOutcome::kError, SessionEndedBy::kError);
  session->Stop();
  g_hostSignaling.SendReject("Host failed to initialize screen capture.");
  UiMessage failed;
  failed.id = WM_APP_HOST_SESSION_FAILED;
  PostUiMessage(std::move(failed));
  return false;
}

void AcceptIncomingRequest() {
  std::shared_ptr<HostSession> session;
  {
    std::lock_guard<std::mutex> lock(g_hostSessionMutex);
    session = g_hostSession;
  }
  if (!session) {
    g_hostSignaling.SendReject("Host session is not available.");
    UiMessage failed;
    failed.id = WM_APP_HOST_SESSION_FAILED;
    PostUiMessage(std::move(failed));
    return;
  }
  ReportHostMilestone(1);
  session->AcceptConnection();
  // The viewer must hold the offer before it hears "accepted": the offer may still be on its way.
  HostOfferGate::Instance().AcceptAfterOffer([] { g_hostSignaling.SendAccept(); });
  g_hostSessionShared = true;
  WithWindow([](AppWindow& w) {
    w.SetDisconnectEnabled(true);
    w.HideMain();
  });
  if (!AppState::trayIconShown) {
    WithWindow([](AppWindow& w) { w.AddTrayIcon(!AppState::autoAccept); });
    AppState::trayIconShown = true;
  }
  Log(kLogInfo, kTag, "Host session active. Minimised to tray.");
}

void StopHostSession() {
  std::shared_ptr<HostSession> session;
  {
    std::lock_guard<std::mutex> lock(g_hostSessionMutex);
    session.swap(g_hostSession);
  }
  g_hostSessionShared = false;
  if (session) session->Stop();
}

void DisconnectHostViewer() {
  AppState::hostSignalingClosing = true;
  KillMainTimer(TIMER_HOST_RETRY);
  ReportFinishHost(SessionOutcome::kCancelled, SessionEndedBy::kUser);
  StopHostSessionLocked();
  g_hostSignaling.SendDisconnect();
  LeaveSharing();
  SetHostStatus(std::u16string(u"Session ended. Re-registering nolvet..."), kStatusPending);
  ReconnectHostSignaling();
}

void AcceptCommand() {
  if (!g_approvalPending) return;
  EndApprovalPrompt();
  Log(kLogInfo, kTag, "User accepted connection request.");
  SetHostStatus(std::u16string(u"Connecting peer..."), kStatusActive);
  if (g_hostSessionShared) {
    // A second request while sharing: only now, with the user's yes, does the new one replace it.
    if (!PrepareHostSession()) return;
  }
  AcceptIncomingRequest();
  Repaint();
}

void DeclineCommand() {
  if (!g_approvalPending) return;
  EndApprovalPrompt();
  Log(kLogInfo, kTag, "User declined connection request.");
  if (!g_hostSessionShared) ReportFinishHost(SessionOutcome::kRejected, SessionEndedBy::kUser);
  RefusePendingRequest("Host declined connection request.");
  SetHostStatus(std::u16string(u"Connection request declined."), kStatusError);
  Repaint();
}

void DisconnectCommand() {
  AppWindow* window = GetAppWindow();
  if (window && !window->ConfirmDisconnectViewer()) return;
  DisconnectHostViewer();
}

void OnHostConnectedMessage() {
  // The connection is open: the next loss starts its back-off from the beginning again.
  g_hostRetryBackoffSec = 1;
  g_hostSignalingOpened = true;
  SetHostStatus(std::u16string(u"Connected. Registering nolvet..."), kStatusPending);
  SetNetworkStatus(ServerDisplayName(g_hostServerUrl), kStatusReady);
}

void OnHostRegisteredMessage(const UiMessage& m) {
  if (m.registration) {
    g_hostNolvetId = m.registration->nolvetId;
    g_hostPin = m.registration->pin;
  }
  SetHostStatus(std::u16string(u"Ready for incoming connections"), kStatusReady);
}

void OnHostRequestMessage() {
  // While a session is shared, the user decides before the new request replaces it (with
  // --auto-accept that decision is made already): the new session is prepared on the yes.
  const bool prepareOnAccept = g_hostSessionShared && !AppState::autoAccept;
  if (!prepareOnAccept && !PrepareHostSession()) return;
  if (!AppState::autoAccept) {
    ShowApprovalPrompt();
    return;
  }
  Log(kLogInfo, kTag, "--auto-accept: accepting incoming session automatically.");
  SetHostStatus(std::u16string(u"Connecting peer..."), kStatusActive);
  AcceptIncomingRequest();
}

void OnHostPeerLeftMessage() {
  ReportFinishHost(SessionOutcome::kCancelled, SessionEndedBy::kPeer);
  StopHostSessionLocked();
  if (g_approvalPending) EndApprovalPrompt();
  LeaveSharing();
  g_hostNolvetId.clear();
  g_hostPin.clear();
  SetHostStatus(std::u16string(u"Viewer disconnected. Re-registering..."), kStatusPending);
  ReconnectHostSignaling();
}

void OnHostStateMessage(const UiMessage& m) {
  if (m.text) SetHostStatus(u"Session: " + *m.text, kStatusActive);
}

void OnHostSignalingErrorMessage(const UiMessage& m) {
  if (!m.text) return;
  g_hostSignalingError = *m.text;
  SetHostStatus(u"Network error: " + *m.text, kStatusError);
  SetNetworkStatus(std::u16string(u"Signaling Offline"), kStatusError);
}

void OnHostSignalingLostMessage() {
  if (AppState::hostSignalingClosing) return;
  if (!g_hostSignalingOpened && !g_hostSignalingError.empty()) {
    SetHostStatus(UnreachableServerText(g_hostServerUrl, g_hostSignalingError), kStatusError);
    SetNetworkStatus(std::u16string(u"Signaling Offline"), kStatusError);
  } else {
    SetHostStatus(std::u16string(u"Reconnecting to network..."), kStatusPending);
    SetNetworkStatus(std::u16string(u"Reconnecting..."), kStatusPending);
  }
  SetMainTimer(TIMER_HOST_RETRY, g_hostRetryBackoffSec * 1000);
  // A server that cannot be reached fails after Connect returned true: it backs off the same way
  // as a Connect that fails at once, until a connection opens again.
  g_hostRetryBackoffSec = std::min(2 * g_hostRetryBackoffSec, kMaxBackoffSec);
}

void OnHostSessionFailedMessage() {
  ReportFinishHost(SessionOutcome::kError, SessionEndedBy::kError);
  WithWindow([](AppWindow& w) { w.ShowMain(); });
  LeaveSharing();
  SetHostStatus(std::u16string(u"Session failed. Ready."), kStatusError);
}

void OnHostServerChosenMessage(const UiMessage& m) {
  if (!m.url) return;
  g_hostServerUrl = *m.url;
  Log(kLogInfo, kTag, "Host: registering on " + g_hostServerUrl);
  SetNetworkStatus(ServerDisplayName(g_hostServerUrl), kStatusReady);
  if (!ConnectHostSignaling()) SetMainTimer(TIMER_HOST_RETRY, 2000);
}

void OnApprovalCountdownTimer() {
  --g_approvalSecondsLeft;
  if (g_approvalSecondsLeft <= 0) {
    EndApprovalPrompt();
    Log(kLogInfo, kTag, "Connection request timed out. Declining.");
    if (!g_hostSessionShared) ReportFinishHost(SessionOutcome::kApprovalTimeout, SessionEndedBy::kUser);
    RefusePendingRequest("Connection request timed out.");
    SetHostStatus(std::u16string(u"Connection request timed out."), kStatusError);
  }
  Repaint();
}

void OnHostRetryTimer() {
  if (AppState::hostSignalingClosing) return;
  KillMainTimer(TIMER_HOST_RETRY);
  Log(kLogInfo, kTag, "Retrying host registration to signaling server...");
  g_hostSignaling.Close();
  if (ConnectHostSignaling()) return;
  g_hostRetryBackoffSec = std::min(2 * g_hostRetryBackoffSec, kMaxBackoffSec);
  SetMainTimer(TIMER_HOST_RETRY, g_hostRetryBackoffSec * 1000);
}

}  // namespace quennix
