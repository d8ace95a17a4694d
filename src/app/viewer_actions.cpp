#include "app/viewer_actions.h"

#include <atomic>

#include "app/app_callbacks.h"
#include "app/app_state.h"
#include "app/app_window.h"
#include "app/picture_target.h"
#include "app/ui_thread.h"
#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "signaling/signaling_server_list.h"
#include "signaling/web_url.h"
#include "viewer/viewer_session.h"

namespace quennix {
namespace {

constexpr const char* kTag = "Quennix";
constexpr size_t kMaxFieldUnits = 255;

// Rises at every Connect and at every end of an attempt, so a session remembers the value it began
// under. The number alone cannot tell a running attempt from an ended one; g_viewerAttemptOpen
// does.
std::atomic<uint64_t> g_viewerAttempt{0};
std::atomic<bool> g_viewerAttemptOpen{false};
std::mutex g_cursorHandlerMutex;
std::function<void(const CursorUpdatePacket&, const std::vector<uint8_t>&)> g_cursorHandler;

template <typename F>
void WithWindow(F f) {
  if (AppWindow* window = GetAppWindow()) f(*window);
}

void EnableConnect() {
  WithWindow([](AppWindow& w) { w.SetConnectEnabled(true); });
}

// The field's text as UTF-8 without any blank, tab or line break wherever it stands.
std::string FieldValue(std::u16string text) {
  // The limit counts UTF-16 units before blanks are dropped, so blanks use it up too. Within it,
  // "123 456 789" comes out as "123456789".
  if (text.size() > kMaxFieldUnits) text.resize(kMaxFieldUnits);
  std::string utf8 = WideToUtf8(text.c_str());
  std::string out;
  for (char c : utf8) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
    out.push_back(c);
  }
  return out;
}

bool Digits(const std::string& text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Why the typed ID and PIN cannot be right, or "" when they can. Nothing is sent for them: a
// wrong-looking ID would cost the host a wrong-PIN strike, and our own ID would ask this
// computer's user to let it watch itself.
const char* FieldsProblem(const std::string& id, const std::string& pin) {
  if (id.empty() || pin.empty()) return "Please enter both Nolvet ID and PIN.";
  if (!Digits(id, 9)) return "The Nolvet ID has 9 digits, like 123 456 789.";
  if (!Digits(pin, 6)) return "The PIN has 6 digits.";
  if (!g_hostNolvetId.empty() && id == g_hostNolvetId) return "That is this computer's own Nolvet ID.";
  return "";
}

// Posted rather than handled at once, so a run of servers that fail immediately is walked one
// message at a time instead of by nested calls. If no UI thread takes the message, nothing would
// report the failure later, so it is shown here.
void PostNextServer(const std::string& error) {
  UiMessage m;
  m.id = WM_APP_VIEWER_NEXT_SERVER;
  m.text = Utf8ToWide(error);
  if (!PostUiMessage(std::move(m))) {
    SetViewerStatus(std::string("Connection to server failed."), kStatusError);
    EnableConnect();
  }
}

// The attempt is over: a session still being made for it is not published, and no answer to it
// is waited for.
void EndAttempt() {
  ++g_viewerAttempt;
  g_viewerAttemptOpen = false;
  KillMainTimer(TIMER_APPROVAL_WAIT);
}

// Moves the current session out and ends its attempt, both under the session mutex.
std::shared_ptr<ViewerSession> TakeViewerSession() {
  std::shared_ptr<ViewerSession> session;
  std::lock_guard<std::mutex> lock(g_viewerSessionMutex);
  // Swapped out, not closed: callers close the returned session once the mutex is released. The
  // result is null when no session was current.
  session.swap(g_viewerSession);
  EndAttempt();
  return session;
}

// ---- sinks (viewer session threads) ----

void StoreDesktopSize(uint32_t width, uint32_t height) {
  // The sinks that call this do so before NoteFirstPicture, because OnViewerVideoReadyMessage
  // passes the stored size to ShowRemoteWindow.
  g_remoteDesktopWidth = static_cast<int>(width);
  g_remoteDesktopHeight = static_cast<int>(height);
}

void OnViewerNv12Frame(const uint8_t* nv12, uint32_t width, uint32_t height) {
  StoreDesktopSize(width, height);
  if (PictureTarget* t = GetPictureTarget()) t->PresentNv12Frame(nv12, width, height);
  NoteFirstPicture();
}

void OnViewerVideoUpload(const uint8_t* nv12, uint32_t width, uint32_t height) {
  // Uploads, moves and video textures only hand data to the target: they neither store the desktop
  // size nor count as the first picture.
  if (PictureTarget* t = GetPictureTarget()) t->UploadVideoFrame(nv12, width, height);
}

void OnViewerLosslessMask(const uint8_t* mask, uint32_t cols, uint32_t rows, uint32_t desktopWidth,
                          uint32_t desktopHeight) {
  StoreDesktopSize(desktopWidth, desktopHeight);
  if (PictureTarget* t = GetPictureTarget()) t->UpdateLosslessMask(mask, cols, rows, desktopWidth, desktopHeight);
  NoteFirstPicture();
}

void OnViewerMoveRect(const MoveRect& move) {
  if (PictureTarget* t = GetPictureTarget()) t->ApplyMoveRect(move);
}

void OnViewerDesktopRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         uint32_t desktopWidth, uint32_t desktopHeight, bool present) {
  StoreDesktopSize(desktopWidth, desktopHeight);
  if (PictureTarget* t = GetPictureTarget()) t->UpdateDesktopRect(pixels, x, y, w, h, desktopWidth, desktopHeight, present);
  NoteFirstPicture();
}

void OnViewerVideoTexture(const std::shared_ptr<DecodedTexture>& texture, uint32_t slice, uint32_t width,
                          uint32_t height) {
  if (PictureTarget* t = GetPictureTarget()) t->SetVideoTexture(texture, slice, width, height);
}

void HandleCursorUpdate(const CursorUpdatePacket& packet, const std::vector<uint8_t>& shape) {
  std::function<void(const CursorUpdatePacket&, const std::vector<uint8_t>&)> handler;
  {
    std::lock_guard<std::mutex> lock(g_cursorHandlerMutex);
    // Copied so that the call runs without the mutex: a handler may then set another handler
    // without deadlock. One that is replaced meanwhile can still run for this packet.
    handler = g_cursorHandler;
  }
  if (handler) handler(packet, shape);
}

void OnViewerLatencyStats(const LatencyStats&) {}

}  // namespace

uint64_t CurrentViewerAttempt() { return g_viewerAttempt; }

bool ViewerAttemptInProgress() { return g_viewerAttemptOpen; }

bool PublishViewerSession(const std::shared_ptr<ViewerSession>& session, uint64_t attempt) {
  std::shared_ptr<ViewerSession> previous;
  {
    std::lock_guard<std::mutex> lock(g_viewerSessionMutex);
    // Checked under the mutex the ending actions take the session out under: an attempt that
    // ended before this point never sees its session become current.
    if (g_viewerAttempt != attempt) return false;
    // The old session is only swapped out here and closed after the mutex is released. As an
    // example of the check above, a session begun in attempt 4 is refused once a disconnect has
    // moved the number to 5.
    previous.swap(g_viewerSession);
    g_viewerSession = session;
  }
  if (previous) previous->Close();
  return true;
}

void SetViewerCursorHandler(std::function<void(const CursorUpdatePacket&, const std::vector<uint8_t>&)> handler) {
  std::lock_guard<std::mutex> lock(g_cursorHandlerMutex);
  g_cursorHandler = std::move(handler);
}

std::shared_ptr<ViewerSession> GetViewerSession() {
  std::lock_guard<std::mutex> lock(g_viewerSessionMutex);
  return g_viewerSession;
}

void ConnectToRemoteHost() {
  if (AppWindow* window = GetAppWindow()) {
    g_remoteNolvetId = FieldValue(window->RemoteIdText());
    g_remotePin = FieldValue(window->RemotePinText());
  } else {
    g_remoteNolvetId = FieldValue(Utf8ToWide(g_remoteNolvetId));
    g_remotePin = FieldValue(Utf8ToWide(g_remotePin));
  }
  if (const std::string problem = FieldsProblem(g_remoteNolvetId, g_remotePin); !problem.empty()) {
    SetViewerStatus(problem, kStatusError);
    EnableConnect();
    return;
  }
  SetViewerStatus(std::string("Connecting to network..."), kStatusPending);
  WithWindow([](AppWindow& w) { w.SetConnectEnabled(false); });
  ReportViewerConnect();
  // A timer of an earlier session must not end this one.
  KillMainTimer(TIMER_DISCONNECT_AFTER);
  {
    // Under the session mutex, so that an offer of the old attempt still being handled either
    // published before this point or never does.
    std::lock_guard<std::mutex> lock(g_viewerSessionMutex);
    ++g_viewerAttempt;
  }
  g_viewerAttemptOpen = true;
  KillMainTimer(TIMER_APPROVAL_WAIT);
  ForgetViewerPeerState();
  AppState::viewerOfferHandled = false;
  AppState::viewerAccepted = false;
  g_firstPictureShown = false;
  g_viewerServerCandidates = ServersForNolvetId(g_signalingServers, g_remoteNolvetId);
  g_viewerServerIndex = 0;
  AppState::viewerSignalingConnected = false;
  if (g_viewerServerCandidates.empty()) {
    PostNextServer("Connection to server failed.");
    return;
  }
  const std::string& first = g_viewerServerCandidates.front();
  Log(kLogInfo, kTag, "Viewer: joining via " + first);
  g_viewerSignaling.Close();
  if (!g_viewerSignaling.Connect(first)) PostNextServer("Connection to server failed.");
}

void OnViewerOffer(const std::string& sdp) {
  if (AppState::viewerOfferHandled.exchange(true)) return;
  const uint64_t attempt = CurrentViewerAttempt();
  Log(kLogInfo, kTag, "Viewer received offer SDP. Initialising ViewerSession...");
  auto session = std::make_shared<ViewerSession>();
  session->iceServers = g_viewerSignaling.GetIceServers();
  PictureTarget* target = GetPictureTarget();
  const bool gpu = !AppState::barcodeMode && !EnvSwitch("QUENNIX_CPU_DECODE") && target && target->SupportsVideo();
  ReportViewerGpuDecode(gpu);
  if (gpu) {
    session->textureSink = OnViewerVideoTexture;
    session->decodingDevice = target->DecodingDeviceForVideo();
  }
  // The sinks before Initialize, as the session asks: its threads may read them from then on.
  session->SetFrameCallbacks(OnViewerVideoUpload, OnViewerLosslessMask);
  session->moveSink = OnViewerMoveRect;
  session->rectSink = OnViewerDesktopRect;
  if (target) target->ResetForSession();
  const auto onState = [attempt](const std::string& state) { OnViewerSessionState(attempt, state); };
  const bool ok = session->Initialize(SendViewerSignal, SendViewerCandidate, onState, OnViewerNv12Frame,
                                      HandleCursorUpdate, OnViewerLatencyStats);
  if (!ok) {
    Log(kLogError, kTag, "Failed to initialise ViewerSession.");
    UiMessage m;
    m.id = WM_APP_VIEWER_FAILED;
    m.text = u"Session initialization failed.";
    PostUiMessage(std::move(m));
    session->Close();
    return;
  }
  if (!PublishViewerSession(session, attempt)) {
    Log(kLogInfo, kTag, "Viewer: the attempt ended while its session was made; dropping it.");
    session->Close();
    return;
  }
  session->SetRemoteDescription("offer", sdp);
}

void EndViewerSession(SessionOutcome outcome, SessionEndedBy endedBy) {
  WithWindow([](AppWindow& w) { w.ReleaseHeldInput(); });
  ReportFinishViewer(outcome, endedBy);
  std::shared_ptr<ViewerSession> session = TakeViewerSession();
  if (session) session->Close();
  WithWindow([](AppWindow& w) { w.ClearRemoteCursors(); });
  g_viewerSignaling.SendDisconnect();
  g_viewerSignaling.Close();
  AppState::viewerOfferHandled = false;
  AppState::viewerAccepted = false;
  g_firstPictureShown = false;
  KillMainTimer(TIMER_DISCONNECT_AFTER);
  // The one-time PIN was used up: the host registers again with a new one.
  g_remotePin.clear();
  WithWindow([](AppWindow& w) {
    w.ClearRemotePin();
    w.HideRemoteWindow();
    w.ShowMain();
  });
  // An end the user chose says so; one that came from the other side keeps its reason on the
  // line ("Peer disconnected." and the like, shown just before), which is what the user needs.
  if (endedBy == SessionEndedBy::kUser) {
    SetViewerStatus(std::string("Disconnected. Ready to connect."), kStatusReady);
  } else if (outcome == SessionOutcome::kHostLeft) {
    SetViewerStatus(std::string("Peer disconnected."), kStatusError);
  }
  EnableConnect();
}

void OnViewerStatusMessage(const UiMessage& m) {
  // A wParam of 0 means pending and other values are the status kind itself; a message without
  // text leaves the status as it was.
  if (m.text) SetViewerStatus(*m.text, m.wParam == 0 ? kStatusPending : static_cast<int>(m.wParam));
}

void OnViewerWaitingMessage(const UiMessage& m) {
  OnViewerStatusMessage(m);
  if (ViewerAttemptInProgress() && !AppState::viewerAccepted) SetMainTimer(TIMER_APPROVAL_WAIT, kApprovalWaitMs);
}

void OnApprovalWaitTimer() {
  KillMainTimer(TIMER_APPROVAL_WAIT);
  if (!ViewerAttemptInProgress() || AppState::viewerAccepted) return;
  Log(kLogWarn, kTag, "Viewer: no answer from the remote host; giving up.");
  ReportFinishViewer(SessionOutcome::kApprovalTimeout, SessionEndedBy::kPeer);
  std::shared_ptr<ViewerSession> session = TakeViewerSession();
  if (session) session->Close();
  // The server may still hold the request for a host that is gone: it is withdrawn.
  g_viewerSignaling.SendDisconnect();
  g_viewerSignaling.Close();
  AppState::viewerOfferHandled = false;
  AppState::viewerAccepted = false;
  SetViewerStatus(std::string("Network error: The remote host did not answer."), kStatusError);
  EnableConnect();
}

void OnViewerVideoReadyMessage() {
  WithWindow([](AppWindow& w) {
    w.HideMain();
    w.ShowRemoteWindow(g_remoteDesktopWidth, g_remoteDesktopHeight);
  });
  Log(kLogInfo, kTag, "Viewer: first picture; showing the remote session.");
  // Seconds become milliseconds, so 30 arms the timer at 30000; zero or a negative value arms
  // nothing.
  if (g_disconnectAfterSec > 0) SetMainTimer(TIMER_DISCONNECT_AFTER, g_disconnectAfterSec * 1000);
}

void OnDisconnectAfterTimer() {
  KillMainTimer(TIMER_DISCONNECT_AFTER);
  Log(kLogInfo, kTag, "--disconnect-after: disconnecting.");
  EndViewerSession(SessionOutcome::kCancelled, SessionEndedBy::kUser);
}

void OnViewerEndedMessage(const UiMessage& m) {
  // 1 is a network failure and 2 a version mismatch; every other value, 0 included, counts as the
  // host leaving.
  if (m.wParam == 1) {
    EndViewerSession(SessionOutcome::kIceFailed, SessionEndedBy::kNetwork);
  } else if (m.wParam == 2) {
    EndViewerSession(SessionOutcome::kVersionMismatch, SessionEndedBy::kError);
  } else {
    EndViewerSession(SessionOutcome::kHostLeft, SessionEndedBy::kPeer);
  }
}

void OnViewerDeclinedMessage(const UiMessage& m) {
  const std::u16string reason = m.text ? *m.text : u"Remote host declined the connection.";
  SetViewerStatus(u"Declined: " + reason, kStatusError);
  const std::string lower = ToLowerAscii(WideToUtf8(reason.c_str()));
  // The outcome is read from the wording: "Request Timed Out" is lowered and matches, while a
  // message without text gets the default reason and counts as a rejection. Unlike
  // EndViewerSession, this handler sends no disconnect and leaves the signaling connection open.
  if (lower.find("timed out") != std::string::npos) {
    ReportFinishViewer(SessionOutcome::kApprovalTimeout, SessionEndedBy::kPeer);
  } else {
    ReportFinishViewer(SessionOutcome::kRejected, SessionEndedBy::kPeer);
  }
  std::shared_ptr<ViewerSession> session = TakeViewerSession();
  if (session) session->Close();
  AppState::viewerOfferHandled = false;
  AppState::viewerAccepted = false;
  EnableConnect();
}

void OnViewerFailedMessage(const UiMessage& m) {
  // An attempt that was declined or ended already: the server's answer to something still in
  // flight from it ("Not in a session.") is no failure of anything the user now waits for.
  if (!ViewerAttemptInProgress()) return;
  if (m.wParam == 1) {
    ReportFinishViewer(SessionOutcome::kIceFailed, SessionEndedBy::kNetwork);
  } else {
    ReportFinishViewer(SessionOutcome::kError, SessionEndedBy::kError);
  }
  if (m.text) SetViewerStatus(u"Network error: " + *m.text, kStatusError);
  // Once the host has made or accepted a session for this attempt it would go on sharing its
  // screen with nobody: close ours and tell it through the server that the viewer has gone.
  const bool paired = AppState::viewerOfferHandled || AppState::viewerAccepted;
  if (paired) {
    std::shared_ptr<ViewerSession> session = TakeViewerSession();
    if (session) session->Close();
    AppState::viewerOfferHandled = false;
    AppState::viewerAccepted = false;
    g_viewerSignaling.SendDisconnect();
  } else {
    // Neither an offer nor an acceptance came, so no disconnect is sent. Ending the attempt makes
    // the check at the top ignore later failures from it.
    EndAttempt();
  }
  EnableConnect();
}

void OnViewerNextServerMessage(UiMessage& m) {
  const bool noneLeft = g_viewerServerIndex + 1 >= g_viewerServerCandidates.size();
  if (noneLeft || AppState::viewerAccepted || AppState::viewerOfferHandled) {
    // The last server was not even reached: say how to name another one.
    const bool unreached = noneLeft && !AppState::viewerSignalingConnected && !AppState::viewerAccepted &&
                           !AppState::viewerOfferHandled && g_viewerServerIndex < g_viewerServerCandidates.size();
    if (unreached && m.text) m.text = UnreachableServerText(g_viewerServerCandidates[g_viewerServerIndex], *m.text);
    m.id = WM_APP_VIEWER_FAILED;
    m.wParam = 0;
    SendUiMessage(std::move(m));
    return;
  }
  ++g_viewerServerIndex;
  const std::string& next = g_viewerServerCandidates[g_viewerServerIndex];
  Log(kLogInfo, kTag, "Viewer: Host not reached there, trying " + next);
  AppState::viewerSignalingConnected = false;
  g_viewerSignaling.Close();
  if (!g_viewerSignaling.Connect(next)) PostNextServer("Connection to server failed.");
}

}  // namespace quennix
