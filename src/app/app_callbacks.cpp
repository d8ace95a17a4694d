/*
 * Turns signaling and peer-connection events, for the host and the viewer, into log lines, calls
 * on the current session and messages posted to the UI. InstallSignalingCallbacks hooks the
 * handlers into the two signaling clients, while the sessions' own signals, candidates and states
 * come in through the functions after it. Answers and remote candidates go straight to a session
 * and are dropped when there is none. On the viewer's side a few shared flags decide what an event
 * means, since acceptance, the peer connection, errors and closes can come in different orders.
 */
#include "app/app_callbacks.h"

#include <atomic>

#include "app/app_state.h"
#include "app/host_offer_gate.h"
#include "app/report_hooks.h"
#include "app/ui_thread.h"
#include "app/viewer_actions.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/stats/session_stats.h"
#include "core/text.h"
#include "host/host_session.h"
#include "viewer/viewer_session.h"

namespace quennix {
namespace {

constexpr const char* kTag = "Quennix";

// An error was raised on the viewer's current connection (its close then says nothing more).
std::atomic<bool> g_viewerErrorSeen{false};
// The current attempt's peer connection is up, and whether its line has been shown. The host's
// answer and the peer connection race: whichever comes second shows the line.
std::atomic<bool> g_viewerPeerConnected{false};
std::atomic<bool> g_viewerPeerConnectedShown{false};

// The meaning of wParam depends on the id: a time, a status number or the cause of an ending.
void Post(int id, int64_t wParam = 0) {
  UiMessage m;
  m.id = id;
  m.wParam = wParam;
  PostUiMessage(std::move(m));
}

void PostText(int id, int64_t wParam, const std::string& utf8) {
  UiMessage m;
  m.id = id;
  m.wParam = wParam;
  m.text = Utf8ToWide(utf8);
  PostUiMessage(std::move(m));
}

// Returns its own reference, taken under the lock. The session therefore outlives the caller's use
// of it even if the global is replaced meanwhile, and the lock is not held during calls into the
// session.
std::shared_ptr<HostSession> CurrentHostSession() {
  std::lock_guard<std::mutex> lock(g_hostSessionMutex);
  return g_hostSession;
}

// ---- host signaling ----

void OnHostConnected() {
  Log(kLogInfo, kTag, "Host signaling connected. Registering nolvet...");
  g_hostSignaling.SendRegister();
  Post(WM_APP_HOST_CONNECTED);
}

void OnHostRegistered(const std::string& id, const std::string& pin) {
  // Only the ID is logged; the PIN travels in the UI message alone.
  Log(kLogInfo, "Quennix_Host", "Registered on signaling server: ID=" + id);
  UiMessage m;
  m.id = WM_APP_HOST_REGISTERED;
  m.registration = HostRegistration{id, pin};
  PostUiMessage(std::move(m));
}

void OnHostConnectionRequest(const std::string& viewerSessionId) {
  Log(kLogInfo, kTag, "Host connection request from viewer " + viewerSessionId);
  Post(WM_APP_HOST_REQUEST, static_cast<int64_t>(NowMicros()));  // when it came, for its age
}

void OnHostAnswer(const std::string& sdp) {
  Log(kLogInfo, kTag, "Host received answer SDP. Applying remote description...");
  if (auto session = CurrentHostSession()) session->SetRemoteDescription("answer", sdp);
}

void OnHostRemoteCandidate(const std::string& candidate, const std::string& mid) {
  if (auto session = CurrentHostSession()) session->AddRemoteCandidate(candidate, mid);
}

void OnHostPeerDisconnected(const std::string& reason) {
  Log(kLogWarn, kTag, "Host: viewer disconnected: " + reason);
  Post(WM_APP_HOST_PEER_LEFT);
}

void OnHostSignalingError(const std::string& message) {
  Log(kLogError, kTag, "Host signaling error: " + message);
  PostText(WM_APP_HOST_SIGNALING_ERROR, 0, message);
}

void OnHostDisconnected() {
  // A close that the app itself began is expected and must not be shown as a lost connection.
  if (AppState::hostSignalingClosing) return;
  Log(kLogWarn, kTag, "Host signaling connection closed unexpectedly.");
  Post(WM_APP_HOST_SIGNALING_LOST);
}

// ---- viewer signaling ----

void OnViewerConnected() {
  // Cleared for each new connection; an error left over from the previous server would otherwise
  // silence this one's close in OnViewerDisconnected.
  g_viewerErrorSeen = false;
  // From here on a signaling error ends the attempt instead of moving on to the next server, apart
  // from a refused ID or PIN.
  AppState::viewerSignalingConnected = true;
  Log(kLogInfo, kTag, "Viewer connected to signaling. Joining host " + g_remoteNolvetId + "...");
  g_viewerSignaling.SendJoin(g_remoteNolvetId, g_remotePin);
  PostText(WM_APP_VIEWER_STATUS, 0, "Connected. Requesting remote session...");
}

void OnViewerWaitingApproval() {
  Log(kLogInfo, kTag, "Waiting for remote host approval...");
  ReportViewerWaiting(g_viewerSignaling.GetTelemetryTicket(), NowMicros());
  PostText(WM_APP_VIEWER_WAITING, 0, "Waiting for remote user to accept...");
}

void ShowViewerPeerConnected() {
  // Both OnViewerAccepted and OnViewerSessionState can get here for one attempt. The exchange lets
  // the first through, so the milestone and the line come once.
  if (g_viewerPeerConnectedShown.exchange(true)) return;
  ReportViewerMilestone(2, NowMicros());
  PostText(WM_APP_VIEWER_STATUS, 2, "Peer connected. Initialising video...");
}

void OnViewerAccepted() {
  // Set before g_viewerPeerConnected is read below, while OnViewerSessionState sets that flag
  // before it reads this one. With either order swapped, both sides could miss the other and the
  // line would never show.
  AppState::viewerAccepted = true;
  // One reading of the clock serves both calls, so the timeline and the report start at the same
  // instant.
  const uint64_t now = NowMicros();
  SessionStats::Instance().ResetTimeline(now);
  ReportViewerAccepted(now);
  Log(kLogInfo, kTag, "Host accepted! Establishing WebRTC peer connection...");
  PostText(WM_APP_VIEWER_STATUS, 0, "Accepted. Initialising stream...");
  // A peer connection that came up while the host's user decided says so now, not never.
  if (g_viewerPeerConnected) ShowViewerPeerConnected();
}

void OnViewerRejected(const std::string& reason) {
  Log(kLogWarn, kTag, "Connection declined by host: " + reason);
  PostText(WM_APP_VIEWER_DECLINED, 0, reason);
}

void OnViewerRemoteCandidate(const std::string& candidate, const std::string& mid) {
  if (auto session = GetViewerSession()) session->AddRemoteCandidate(candidate, mid);
}

void OnViewerPeerDisconnected(const std::string& reason) {
  Log(kLogWarn, kTag, "Viewer: remote host ended session: " + reason);
  Post(WM_APP_VIEWER_ENDED, 0);
}

void OnViewerSignalingError(const std::string& message) {
  Log(kLogError, kTag, "Viewer signaling error: " + message);
  // Tells OnViewerDisconnected that the close which may follow has been explained already.
  g_viewerErrorSeen = true;
  // Compares just the 22 characters of the prefix, so any text after it is ignored. This test
  // comes first because the refusal can arrive on an open connection, where the next branch would
  // end the attempt instead of trying another server.
  if (message.compare(0, 22, "Invalid Host ID or PIN") == 0) {
    PostText(WM_APP_VIEWER_NEXT_SERVER, 0, message);
  } else if (AppState::viewerSignalingConnected) {
    PostText(WM_APP_VIEWER_FAILED, 0, message);
  } else {
    PostText(WM_APP_VIEWER_NEXT_SERVER, 0, message);
  }
}

// A server that closes the viewer's connection without an error would leave the attempt waiting
// for ever: before an offer was taken it counts as a failure of that server.
void OnViewerDisconnected() {
  // Reads and clears in one step, so a repeated close finds false and reports nothing.
  const bool wasOpen = AppState::viewerSignalingConnected.exchange(false);
  // A failed opening has raised its error already; a running session needs signaling no more.
  if (!wasOpen || g_viewerErrorSeen || AppState::viewerOfferHandled || !ViewerAttemptInProgress()) return;
  Log(kLogWarn, kTag, "Viewer signaling connection closed by the server.");
  PostText(WM_APP_VIEWER_FAILED, 0, "Connection to server closed.");
}

}  // namespace

// Assigns the handlers in place on the two global clients. The host's set has no offer handler and
// the viewer's has no answer handler, because the host makes the offer and the viewer answers it.
void InstallSignalingCallbacks() {
  SignalingCallbacks& host = g_hostSignaling.callbacks;
  host.onConnected = OnHostConnected;
  host.onRegistered = OnHostRegistered;
  host.onConnectionRequest = OnHostConnectionRequest;
  host.onAnswer = OnHostAnswer;
  host.onCandidate = OnHostRemoteCandidate;
  host.onPeerDisconnected = OnHostPeerDisconnected;
  host.onError = OnHostSignalingError;
  host.onDisconnected = OnHostDisconnected;

  SignalingCallbacks& viewer = g_viewerSignaling.callbacks;
  viewer.onConnected = OnViewerConnected;
  viewer.onWaitingApproval = OnViewerWaitingApproval;
  viewer.onAccepted = OnViewerAccepted;
  viewer.onRejected = OnViewerRejected;
  viewer.onOffer = OnViewerOffer;
  viewer.onCandidate = OnViewerRemoteCandidate;
  viewer.onPeerDisconnected = OnViewerPeerDisconnected;
  viewer.onError = OnViewerSignalingError;
  viewer.onDisconnected = OnViewerDisconnected;
}

// ---- host session ----

void SendHostSignal(const std::string& type, const std::string& sdp) {
  // The type is only logged: whatever it says, the SDP goes out as an offer.
  Log(kLogInfo, kTag, "Host sending " + type + " via signaling...");
  g_hostSignaling.SendOffer(sdp);
  // The gate hears of the offer only after it was handed to signaling.
  HostOfferGate::Instance().OfferSent();
}

void SendHostCandidate(const std::string& candidate, const std::string& mid) {
  g_hostSignaling.SendCandidate(candidate, mid);
}

void OnHostSessionState(uint64_t session, const std::string& state) {
  Log(kLogInfo, kTag, "Host session state: " + state);
  if (state == "Connected") ReportHostMilestone(2);
  // The session number goes along with the state, so the receiver can tell which session it
  // belongs to.
  PostText(WM_APP_HOST_STATE, static_cast<int64_t>(session), state);
}

// ---- viewer session ----

void SendViewerSignal(const std::string& type, const std::string& sdp) {
  Log(kLogInfo, kTag, "Viewer sending " + type + " via signaling...");
  // As on the host's side the type is only logged, and the SDP goes out as an answer.
  g_viewerSignaling.SendAnswer(sdp);
}

void SendViewerCandidate(const std::string& candidate, const std::string& mid) {
  g_viewerSignaling.SendCandidate(candidate, mid);
}

// Clears what one attempt learned about its peer. A stale connected flag would announce the peer
// as soon as the next host accepts, and a stale shown flag would suppress the line altogether.
void ForgetViewerPeerState() {
  g_viewerPeerConnected = false;
  g_viewerPeerConnectedShown = false;
}

void OnViewerSessionState(uint64_t attempt, const std::string& state) {
  Log(kLogInfo, kTag, "Viewer session state: " + state);
  // A session of an attempt that has ended closes after it: its states are no news.
  if (attempt != CurrentViewerAttempt()) return;
  if (state == "Connecting") {
    // Until the host accepts, the status keeps the text about waiting for approval.
    if (AppState::viewerAccepted) PostText(WM_APP_VIEWER_STATUS, 2, "Connecting peer (NAT / ICE)...");
  } else if (state == "Connected") {
    // Remembered even before acceptance, so that OnViewerAccepted can show the line later.
    g_viewerPeerConnected = true;
    if (AppState::viewerAccepted) ShowViewerPeerConnected();
  } else if (state == "Failed") {
    // The text is posted before the failure itself. The 1 marks a failed peer connection, where
    // failures from signaling post 0 and bring their own message.
    PostText(WM_APP_VIEWER_STATUS, 3, "Connection failed (NAT / firewall blocked).");
    Post(WM_APP_VIEWER_FAILED, 1);
  } else if (state == "Disconnected" || state == "Closed") {
    // Before the host accepted, its peer connection closes because the host declined or timed
    // out: the verdict follows on signaling and must not be hidden by "Peer disconnected.".
    if (!AppState::viewerAccepted) return;
    PostText(WM_APP_VIEWER_STATUS, 3, "Peer disconnected.");
    // The number tells the endings apart: 0 when signaling reports that the host left, 1 when the
    // peer connection closed, 2 for a version mismatch.
    Post(WM_APP_VIEWER_ENDED, 1);
  } else if (state == "VersionMismatch") {
    // Unlike a plain disconnect, this is shown even before the host accepted.
    PostText(WM_APP_VIEWER_STATUS, 3, "Remote side uses a different Quennix version.");
    Post(WM_APP_VIEWER_ENDED, 2);
  }
}

void NoteFirstPicture() {
  // Later pictures find the flag set and post nothing until it is cleared elsewhere.
  if (!g_firstPictureShown.exchange(true)) Post(WM_APP_VIEWER_VIDEO_READY);
}

void OnFramePresented(uint64_t presentUs) {
  SessionStats& stats = SessionStats::Instance();
  stats.OnFramePresented(NowMicros());
  // The sum and the count together give the mean: presents of 2000 and 4000 microseconds leave
  // 6000 over 2, or 3000 each. Relaxed order keeps each total exact but does not tie them
  // together, so a reader may catch the sum one present ahead of the count.
  stats.presentTimeSumUs.fetch_add(presentUs, std::memory_order_relaxed);
  stats.presents.fetch_add(1, std::memory_order_relaxed);
  stats.viewerFramesPresented.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quennix
