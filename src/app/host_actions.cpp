#include "app/host_actions.h"

#include <exception>
#include <mutex>

#include "app/app_callbacks.h"
#include "app/app_state.h"
#include "app/app_window.h"
#include "app/host_offer_gate.h"
#include "app/report_hooks.h"
#include "app/ui_thread.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "host/host_session.h"

namespace quennix {
namespace {

constexpr const char* kTag = "Quennix";
constexpr int kMaxBackoffSec = 30;

constexpr uint64_t kApprovalUs = 30'000'000;  // the user's time to answer a request

// The current host session was accepted and is being shared (UI thread only).
bool g_hostSessionShared = false;
// The current session's serial, carried by its state messages: states of a session stopped or
// replaced since are history. Its peer connection's last state (UI thread only).
uint64_t g_hostSessionSerial = 0;
std::string g_hostPeerState;

bool PeerConnectionEnded(const std::string& state) {
  return state == "Failed" || state == "Closed" || state == "Disconnected";
}

// The session is gone: its states from now on are history.
void ForgetHostSession() {
  ++g_hostSessionSerial;
  g_hostPeerState.clear();
  g_hostSessionShared = false;
}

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

// Runs f only when a window is registered, so the actions also work in tests without windows.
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
  ForgetHostSession();
}

// Back from sharing to the main window: tray icon gone, Disconnect disabled.
void LeaveSharing() {
  WithWindow([](AppWindow& w) {
    w.RemoveTrayIcon();
    w.ShowMain();
    w.SetDisconnectEnabled(false);
  });
  // Cleared along with the icon, or the next accepted session would not add one.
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
  // Counted down by one on each 1000 ms tick, so the user has 30 seconds to answer.
  g_approvalSecondsLeft = 30;
  SetMainTimer(TIMER_APPROVAL_COUNTDOWN, 1000);
  WithWindow([](AppWindow& w) {
    w.ShowApprovalButtons(true);
    w.AlertIncomingRequest();
  });
  Repaint();
}

// Shared by accept, decline, timeout and the viewer leaving. It only ends the question; the
// prepared session is left for the caller to use or stop.
void EndApprovalPrompt() {
  g_approvalPending = false;
  KillMainTimer(TIMER_APPROVAL_COUNTDOWN);
  ShowNormalButtons();
}

// The shared session is over, by the viewer leaving or by its peer connection ending: back to
// the main window, and a new registration.
void EndSharedSession(SessionOutcome outcome, SessionEndedBy endedBy) {
  ReportFinishHost(outcome, endedBy);
  StopHostSessionLocked();
  if (g_approvalPending) EndApprovalPrompt();
  LeaveSharing();
  g_hostNolvetId.clear();
  g_hostPin.clear();
  SetHostStatus(std::u16string(u"Viewer disconnected. Re-registering..."), kStatusPending);
  ReconnectHostSignaling();
}

// The peer connection ended with nobody telling the server (a viewer whose network died, or
// a server that restarted in between): the session ends on its own, and the server is told in
// case it still pairs this host with the viewer that has gone.
void EndSessionOfEndedPeerConnection() {
  Log(kLogWarn, kTag, "Host: the peer connection ended (" + g_hostPeerState + "); ending the session.");
  g_hostSignaling.SendDisconnect();
  EndSharedSession(SessionOutcome::kIceFailed, SessionEndedBy::kNetwork);
}

// Accepting: the line tells what the peer connection is doing. It may have come up, or gone,
// while the user decided.
void ShowPeerStateOnAccept() {
  if (g_hostPeerState == "Connected") SetHostStatus(std::u16string(u"Session: Connected"), kStatusActive);
  if (PeerConnectionEnded(g_hostPeerState)) EndSessionOfEndedPeerConnection();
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
  ForgetHostSession();
  const uint64_t serial = g_hostSessionSerial;
  auto session = std::make_shared<HostSession>();
  session->SetAcceptanceRequired(true);
  session->SetIceServers(g_hostSignaling.GetIceServers());
  HostOfferGate::Instance().Reset();
  bool ok = false;
  try {
    ok = session->Initialize(SendHostSignal, SendHostCandidate,
                             [serial](const std::string& state) { OnHostSessionState(serial, state); });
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
  ShowPeerStateOnAccept();
}

void StopHostSession() {
  std::shared_ptr<HostSession> session;
  {
    std::lock_guard<std::mutex> lock(g_hostSessionMutex);
    session.swap(g_hostSession);
  }
  ForgetHostSession();
  if (session) session->Stop();
}

void DisconnectHostViewer() {
  // Marks the coming loss as intended; ReconnectHostSignaling clears the flag before it connects
  // again.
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
  // The prompt may have timed out, or the viewer left, before the command arrives; it is then
  // ignored.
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
  // While sharing, the second request was never prepared, so the open report belongs to the shared
  // session and must stay open.
  if (!g_hostSessionShared) ReportFinishHost(SessionOutcome::kRejected, SessionEndedBy::kUser);
  RefusePendingRequest("Host declined connection request.");
  SetHostStatus(std::u16string(u"Connection request declined."), kStatusError);
  Repaint();
}

void DisconnectCommand() {
  AppWindow* window = GetAppWindow();
  // Without a window nobody can be asked, and the disconnect goes ahead.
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
  // A message without a registration leaves the previous ID and PIN in place.
  if (m.registration) {
    g_hostNolvetId = m.registration->nolvetId;
    g_hostPin = m.registration->pin;
  }
  SetHostStatus(std::u16string(u"Ready for incoming connections"), kStatusReady);
}

void OnHostRequestMessage(const UiMessage& m) {
  // A request that waited longer than the user would have had to answer it (a host that could
  // not run) has been given up by its viewer: acting on it would make a session for nobody, and
  // a reject would only earn the server's "Not in a session." (the viewer's withdrawal, or its
  // silent socket, ends the pairing on the server).
  const uint64_t arrivedUs = static_cast<uint64_t>(m.wParam);
  if (arrivedUs != 0 && NowMicros() - arrivedUs > kApprovalUs) {
    Log(kLogWarn, kTag, "Connection request is older than its approval time; ignoring it.");
    return;
  }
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

void OnHostPeerLeftMessage() { EndSharedSession(SessionOutcome::kCancelled, SessionEndedBy::kPeer); }

void OnHostStateMessage(const UiMessage& m) {
  if (static_cast<uint64_t>(m.wParam) != g_hostSessionSerial || !m.text) return;
  g_hostPeerState = WideToUtf8(m.text->c_str());
  // While the user decides, the prompt speaks; the line follows the session once it is accepted.
  if (!g_hostSessionShared) return;
  SetHostStatus(u"Session: " + *m.text, kStatusActive);
  if (PeerConnectionEnded(g_hostPeerState)) EndSessionOfEndedPeerConnection();
}

void OnHostSignalingErrorMessage(const UiMessage& m) {
  if (!m.text) return;
  g_hostSignalingError = *m.text;
  SetHostStatus(u"Network error: " + *m.text, kStatusError);
  SetNetworkStatus(std::u16string(u"Signaling Offline"), kStatusError);
}

void OnHostSignalingLostMessage() {
  if (AppState::hostSignalingClosing) return;
  // A request came through the connection that is gone, and a session not connected yet needs
  // it to form: neither can be answered any more.
  if (g_approvalPending) EndApprovalPrompt();
  if (!g_hostSessionShared || g_hostPeerState != "Connected") {
    const bool shared = g_hostSessionShared;
    ReportFinishHost(SessionOutcome::kSignalingLost, SessionEndedBy::kNetwork);
    StopHostSession();
    if (shared) LeaveSharing();
  }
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

// PrepareHostSession and AcceptIncomingRequest send the reject before they post this, so only the
// report, the windows and the status are left to settle.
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
  // Starting from 30, the thirtieth tick reaches 0 and declines; earlier ticks only repaint the
  // window.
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
