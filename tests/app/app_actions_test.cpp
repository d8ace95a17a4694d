// The role actions in one process: real signaling server, real sessions, the test as UI thread.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/host_actions.h"
#include "app/ui_thread.h"
#include "app/viewer_actions.h"
#include "app_fixture.h"
#include "core/clock.h"
#include "core/text.h"
#include "host/host_session.h"
#include "support/net_helpers.h"
#include "viewer/viewer_session.h"

namespace quennix::test {
namespace {

using AppActions = AppFixture;

void Post(int id, int64_t wParam = 0) {
  UiMessage m;
  m.id = id;
  m.wParam = wParam;
  PostUiMessage(std::move(m));
}

std::shared_ptr<HostSession> CurrentHost() {
  std::lock_guard<std::mutex> lock(g_hostSessionMutex);
  return g_hostSession;
}

TEST_F(AppActions, DisconnectAfterTimerOfAnEndedSessionDoesNotOutliveIt) {
  g_disconnectAfterSec = 60;
  Post(WM_APP_VIEWER_VIDEO_READY);
  ASSERT_TRUE(RunUntil([] { return IsMainTimerArmed(TIMER_DISCONNECT_AFTER); }));
  EXPECT_TRUE(window_.remoteShown);
  EndViewerSession(SessionOutcome::kHostLeft, SessionEndedBy::kPeer);
  EXPECT_FALSE(IsMainTimerArmed(TIMER_DISCONNECT_AFTER));
  EXPECT_FALSE(window_.remoteShown);
  EXPECT_EQ(ViewerStatus(), "Peer disconnected.");  // the host ended it: the line says so

  // A new Connect stops a timer left from before as well.
  Post(WM_APP_VIEWER_VIDEO_READY);
  ASSERT_TRUE(RunUntil([] { return IsMainTimerArmed(TIMER_DISCONNECT_AFTER); }));
  window_.SetRemoteFields(u"123 456 789", u"123456");
  g_signalingServers = {{"ws://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", "123456789"}};
  ConnectToRemoteHost();
  EXPECT_FALSE(IsMainTimerArmed(TIMER_DISCONNECT_AFTER));
  EXPECT_EQ(g_remoteNolvetId, "123456789");
}

TEST_F(AppActions, EmptyFieldsAskForBoth) {
  window_.SetRemoteFields(u"123456789", u"  ");
  ConnectToRemoteHost();
  EXPECT_EQ(ViewerStatus(), "Please enter both Nolvet ID and PIN.");
  EXPECT_EQ(g_viewerStatus.level, kStatusError);
  EXPECT_TRUE(window_.connectEnabled);
}

// Nothing is sent for an ID or PIN that cannot be right, nor for this computer's own ID: the
// status line says why and Connect stays usable.
TEST_F(AppActions, IdAndPinThatCannotBeRightAreRefusedBeforeAnythingIsSent) {
  g_hostNolvetId = "987654321";
  struct Case {
    std::u16string id, pin;
    const char* status;
  };
  const Case cases[] = {
      {u"abc-947 533 854", u"123456", "The Nolvet ID has 9 digits, like 123 456 789."},
      {u"123456789012345", u"123456", "The Nolvet ID has 9 digits, like 123 456 789."},
      {u"12345678", u"123456", "The Nolvet ID has 9 digits, like 123 456 789."},
      {u"\uFF11\uFF12\uFF13456789", u"123456", "The Nolvet ID has 9 digits, like 123 456 789."},
      {u"123 456 789", u"12345", "The PIN has 6 digits."},
      {u"123 456 789", u"12345a", "The PIN has 6 digits."},
      {u"123 456 789", u"1234567", "The PIN has 6 digits."},
      {u"987 654 321", u"123456", "That is this computer's own Nolvet ID."},
  };
  for (const Case& c : cases) {
    SetViewerStatus(std::string("Ready to connect."), kStatusReady);
    window_.SetRemoteFields(c.id, c.pin);
    ConnectToRemoteHost();
    EXPECT_EQ(ViewerStatus(), c.status) << WideToUtf8(c.id.c_str()) << " / " << WideToUtf8(c.pin.c_str());
    EXPECT_EQ(g_viewerStatus.level, kStatusError);
    EXPECT_TRUE(window_.connectEnabled);
    EXPECT_FALSE(ViewerAttemptInProgress()) << "nothing was sent";
  }
}

TEST_F(AppActions, TheUsedPinIsClearedWhenTheSessionEnds) {
  window_.SetRemoteFields(u"123 456 789", u"424242");
  g_remotePin = "424242";
  EndViewerSession(SessionOutcome::kHostLeft, SessionEndedBy::kPeer);
  EXPECT_EQ(window_.remotePin, u"");
  EXPECT_EQ(window_.remoteId, u"123 456 789") << "the ID stays for the next attempt";
  EXPECT_EQ(g_remotePin, "");
}

TEST_F(AppActions, SessionOfAnEndedAttemptIsNeverPublished) {
  const uint64_t attempt = CurrentViewerAttempt();
  auto late = std::make_shared<ViewerSession>();
  EndViewerSession(SessionOutcome::kCancelled, SessionEndedBy::kUser);
  EXPECT_FALSE(PublishViewerSession(late, attempt));
  EXPECT_EQ(GetViewerSession(), nullptr);

  auto current = std::make_shared<ViewerSession>();
  EXPECT_TRUE(PublishViewerSession(current, CurrentViewerAttempt()));
  EXPECT_EQ(GetViewerSession(), current);
  late->Close();
}

// An unreachable server fails after Connect returned true; the retries still back off, and the
// status keeps what failed and how to name another server.
TEST_F(AppActions, UnreachableServerRetriesBackOff) {
  const int port = FreeLoopbackPort();
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
  UiMessage chosen;
  chosen.id = WM_APP_HOST_SERVER_CHOSEN;
  chosen.url = url;
  PostUiMessage(std::move(chosen));
  ASSERT_TRUE(RunUntil([] { return g_hostRetryBackoffSec >= 4; }));
  const std::string status = HostStatus();
  EXPECT_EQ(status.rfind("Cannot reach the signaling server 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << status;
  EXPECT_NE(status.find("Connection refused"), std::string::npos) << status;
  for (const char* way : {"Set one with --server URL", "servers=URL under [signaling] in "}) {
    EXPECT_NE(status.find(way), std::string::npos) << status;
  }
  EXPECT_NE(status.find(dataHome_.path() + "/Quennix/settings.ini."), std::string::npos) << status;
  EXPECT_EQ(g_hostStatus.level, kStatusError);
  EXPECT_EQ(WideToUtf8(g_networkStatus.text.c_str()), "Signaling Offline");
  EXPECT_TRUE(IsMainTimerArmed(TIMER_HOST_RETRY));

  // While the program itself closes the connection, a retry tick does nothing and stays armed.
  AppState::hostSignalingClosing = true;
  const int before = g_hostRetryBackoffSec;
  OnHostRetryTimer();
  EXPECT_TRUE(IsMainTimerArmed(TIMER_HOST_RETRY));
  EXPECT_EQ(g_hostRetryBackoffSec, before);
  AppState::hostSignalingClosing = false;

  // An open connection starts the back-off again; losing it later is a reconnect, not a failure.
  Post(WM_APP_HOST_CONNECTED);
  ASSERT_TRUE(RunUntil([] { return g_hostRetryBackoffSec == 1; }));
  Post(WM_APP_HOST_SIGNALING_LOST);
  ASSERT_TRUE(RunUntil([this] { return HostStatus() == "Reconnecting to network..."; }));
  EXPECT_EQ(WideToUtf8(g_networkStatus.text.c_str()), "Reconnecting...");
}

// A viewer whose servers cannot be reached is told so, and how to name another one; a server that
// answers "Invalid Host ID or PIN" is no unreachable server.
TEST_F(AppActions, ViewerWithNoServerReachedIsToldHowToSetOne) {
  const int port = FreeLoopbackPort();
  g_signalingServers = {{"ws://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", "123456789"},
                        {"ws://127.0.0.1:" + std::to_string(port) + "/", "123456789"}};
  window_.SetRemoteFields(u"123456789", u"123456");
  ConnectToRemoteHost();
  ASSERT_TRUE(RunUntil([this] { return window_.connectEnabled; }));
  const std::string status = ViewerStatus();
  EXPECT_EQ(status.rfind("Network error: Cannot reach the signaling server 127.0.0.1:" + std::to_string(port) + ": ", 0),
            0u)
      << status;
  EXPECT_NE(status.find("Set one with --server URL"), std::string::npos) << status;

  StartServices();
  g_signalingServers = {{server_->WebSocketUrl(), "123456789"}};
  ConnectToRemoteHost();
  ASSERT_TRUE(RunUntil([this] { return window_.connectEnabled; }));
  EXPECT_EQ(ViewerStatus(), "Network error: Invalid Host ID or PIN");
}

TEST_F(AppActions, DeclineAndTimeoutEndTheRequestWithTheirTexts) {
  StartServices();
  ASSERT_TRUE(RegisterHost());
  const std::string id = g_hostNolvetId;
  EXPECT_EQ(HostStatus(), "Ready for incoming connections");

  // Declined by a click on Decline.
  ConnectViewerToHost();
  ASSERT_TRUE(RunUntil([] { return g_approvalPending; }));
  EXPECT_TRUE(window_.approvalButtons);
  EXPECT_EQ(g_approvalSecondsLeft, 30);
  EXPECT_NE(CurrentHost(), nullptr);
  DeclineCommand();
  EXPECT_EQ(HostStatus(), "Connection request declined.");
  EXPECT_FALSE(window_.approvalButtons);
  EXPECT_EQ(CurrentHost(), nullptr);
  ASSERT_TRUE(RunUntil([this] { return ViewerStatus() == "Declined: Host declined connection request."; }));
  EXPECT_TRUE(window_.connectEnabled);
  EXPECT_EQ(g_hostNolvetId, id);

  // Timed out: the thirtieth tick declines, not the twenty-ninth.
  window_.SetRemoteFields(u"", u"");
  ConnectViewerToHost();
  ASSERT_TRUE(RunUntil([] { return g_approvalPending; }));
  for (int i = 0; i < 29; ++i) OnApprovalCountdownTimer();
  EXPECT_TRUE(g_approvalPending);
  EXPECT_EQ(g_approvalSecondsLeft, 1);
  OnApprovalCountdownTimer();
  EXPECT_FALSE(g_approvalPending);
  EXPECT_FALSE(IsMainTimerArmed(TIMER_APPROVAL_COUNTDOWN));
  EXPECT_EQ(HostStatus(), "Connection request timed out.");
  ASSERT_TRUE(RunUntil([this] { return ViewerStatus() == "Declined: Connection request timed out."; }));
  EXPECT_EQ(g_hostNolvetId, id);
}

TEST_F(AppActions, SecondRequestLeavesTheSharedSessionUntilTheUserDecides) {
  StartServices();
  ASSERT_TRUE(RegisterHost());
  ConnectViewerToHost();
  ASSERT_TRUE(RunUntil([] { return g_approvalPending; }));
  AcceptCommand();
  ASSERT_TRUE(RunUntil([this] { return window_.remoteShown; })) << ViewerStatus();
  const auto shared = CurrentHost();
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(window_.trayIcon);
  EXPECT_TRUE(window_.balloon);

  // Another request arrives while the screen is shared: the prompt, and the session goes on.
  Post(WM_APP_HOST_REQUEST);
  ASSERT_TRUE(RunUntil([] { return g_approvalPending; }));
  EXPECT_EQ(CurrentHost(), shared);
  EXPECT_TRUE(shared->IsCaptureRunning());
  DeclineCommand();
  EXPECT_EQ(CurrentHost(), shared);
  EXPECT_TRUE(shared->IsCaptureRunning());

  // Only the user's yes replaces it.
  Post(WM_APP_HOST_REQUEST);
  ASSERT_TRUE(RunUntil([] { return g_approvalPending; }));
  AcceptCommand();
  EXPECT_NE(CurrentHost(), nullptr);
  EXPECT_NE(CurrentHost(), shared);
  EXPECT_FALSE(shared->IsCaptureRunning());  // stopped
}

TEST_F(AppActions, FailingViewerEndsTheHostsSharing) {
  StartServices();
  AppState::autoAccept = true;
  ASSERT_TRUE(RegisterHost());
  ConnectViewerToHost();
  ASSERT_TRUE(RunUntil([this] { return window_.remoteShown; })) << ViewerStatus();
  EXPECT_FALSE(window_.balloon);  // --auto-accept: no balloon
  ASSERT_NE(CurrentHost(), nullptr);

  // The viewer's peer connection reports a failure (as its "Failed" state does).
  Post(WM_APP_VIEWER_FAILED, 1);
  ASSERT_TRUE(RunUntil([] { return CurrentHost() == nullptr; }));
  EXPECT_EQ(GetViewerSession(), nullptr);
  EXPECT_TRUE(window_.connectEnabled);
  // The host is back from sharing and registers again.
  ASSERT_TRUE(RunUntil([this] { return HostStatus() == "Ready for incoming connections"; })) << HostStatus();
  EXPECT_FALSE(window_.trayIcon);
}

// The status lines as the user reads them through a request, a session and its end by the host.
TEST_F(AppActions, StatusLinesTellWhatIsHappening) {
  StartServices();
  ASSERT_TRUE(RegisterHost());
  ConnectViewerToHost();
  ASSERT_TRUE(RunUntil([] { return g_approvalPending; }));
  // The offer went out with the request: the peer connection comes up while the user decides.
  ASSERT_TRUE(RunUntil([] { return CurrentHost() && CurrentHost()->IsConnected(); }));
  RunUntil([] { return false; }, std::chrono::milliseconds(300));  // its state message is handled
  EXPECT_EQ(HostStatus(), "Ready for incoming connections") << "a request is not a connected session";
  EXPECT_EQ(ViewerStatus(), "Waiting for remote user to accept...");

  // Accepted: both lines tell that the peer connection is up, not that it is still coming.
  AcceptCommand();
  ASSERT_TRUE(RunUntil([this] { return window_.remoteShown; })) << ViewerStatus();
  EXPECT_EQ(HostStatus(), "Session: Connected");
  EXPECT_EQ(ViewerStatus(), "Peer connected. Initialising video...");

  // The host ends it: the viewer's line keeps saying why, also once everything has settled.
  DisconnectHostViewer();
  ASSERT_TRUE(RunUntil([this] { return !window_.remoteShown; }));
  RunUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(ViewerStatus(), "Peer disconnected.");
  EXPECT_EQ(g_viewerStatus.level, kStatusError);
  EXPECT_TRUE(window_.connectEnabled);
  ASSERT_TRUE(RunUntil([this] { return HostStatus() == "Ready for incoming connections"; })) << HostStatus();
}

// The signaling server goes away during a session, and then the viewer ends it: the host's peer
// connection closes, and the host leaves sharing as after any end, instead of staying hidden
// with "Session: Closed".
TEST_F(AppActions, SessionEndingAfterTheSignalingDroppedLeavesSharing) {
  StartServices();
  AppState::autoAccept = true;
  ASSERT_TRUE(RegisterHost());
  ConnectViewerToHost();
  ASSERT_TRUE(RunUntil([this] { return window_.remoteShown; })) << ViewerStatus();
  ASSERT_TRUE(window_.trayIcon);
  ASSERT_FALSE(window_.mainShown);
  server_->Stop();
  ASSERT_TRUE(RunUntil([this] { return HostStatus() == "Reconnecting to network..."; })) << HostStatus();
  EXPECT_NE(CurrentHost(), nullptr) << "a connected session outlives the signaling connection";
  EXPECT_TRUE(window_.trayIcon);

  EndViewerSession(SessionOutcome::kCancelled, SessionEndedBy::kUser);
  ASSERT_TRUE(RunUntil([] { return CurrentHost() == nullptr; })) << HostStatus();
  EXPECT_FALSE(window_.trayIcon);
  EXPECT_TRUE(window_.mainShown);
  EXPECT_FALSE(window_.disconnectEnabled);
  EXPECT_NE(HostStatus(), "Session: Closed");
  EXPECT_EQ(g_hostNolvetId, "") << "registering again";
}

// A request the UI thread gets to only after its approval time (a host that could not run) is
// declined at once instead of prompting for a viewer that has given up; a fresh one prompts.
TEST_F(AppActions, ARequestOlderThanItsApprovalTimeIsNotActedOn) {
  StartServices();
  ASSERT_TRUE(RegisterHost());
  Post(WM_APP_HOST_REQUEST, static_cast<int64_t>(NowMicros() - 31'000'000));
  RunUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(g_approvalPending);
  EXPECT_EQ(CurrentHost(), nullptr);
  EXPECT_EQ(HostStatus(), "Ready for incoming connections");
  Post(WM_APP_HOST_REQUEST, static_cast<int64_t>(NowMicros() - 1'000'000));
  EXPECT_TRUE(RunUntil([] { return g_approvalPending; }));
}

TEST_F(AppActions, ViewerTriesTheServersForTheIdInTurn) {
  StartServices();
  LocalSignalingServer other;
  ASSERT_TRUE(other.started());
  // The host is registered on the second server of the list; the first does not know it.
  g_signalingServers = {{other.WebSocketUrl(), "123456789"}, {server_->WebSocketUrl(), "123456789"}};
  ASSERT_TRUE(RegisterHost());
  ConnectViewerToHost();
  ASSERT_TRUE(RunUntil([] { return g_approvalPending; })) << ViewerStatus();
  EXPECT_EQ(g_viewerServerIndex, 1u);
  DeclineCommand();
  ASSERT_TRUE(RunUntil([this] { return ViewerStatus() == "Declined: Host declined connection request."; }));

  // A wrong PIN is unknown on both: the last server's answer is shown.
  ConnectViewerTo(g_hostNolvetId, g_hostPin == "000000" ? "111111" : "000000");
  ASSERT_TRUE(RunUntil([this] { return ViewerStatus() == "Network error: Invalid Host ID or PIN"; })) << ViewerStatus();
  EXPECT_EQ(g_viewerServerIndex, 1u);
  EXPECT_TRUE(window_.connectEnabled);
}

TEST_F(AppActions, ViewerOnACleanlyClosingServerReportsTheFailure) {
  TempDir dir;
  const std::string script = dir.path() + "/close.json";
  FILE* f = std::fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(R"([{"sleep_ms": 300}, {"close": 1000}])", f);
  std::fclose(f);
  StartServices({"--script", script});
  window_.SetRemoteFields(u"123456789", u"123456");
  ConnectToRemoteHost();
  // The close itself, or the send it cut short: either way a failure, and Connect again.
  ASSERT_TRUE(RunUntil([this] { return ViewerStatus().rfind("Network error: ", 0) == 0; })) << ViewerStatus();
  EXPECT_EQ(g_viewerStatus.level, kStatusError);
  EXPECT_TRUE(window_.connectEnabled);
}

}  // namespace
}  // namespace quennix::test
