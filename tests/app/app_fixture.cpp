#include "app_fixture.h"

#include <QCoreApplication>

#include <thread>
#include <utility>

#include "app/app_callbacks.h"
#include "app/app_state.h"
#include "app/ui_thread.h"
#include "app/viewer_actions.h"
#include "core/text.h"
#include "host/host_session.h"
#include "rtc/configuration.h"
#include "viewer/viewer_session.h"

namespace quennix::test {
namespace {

// Qt keeps references to argc and argv, so they are static like the application itself. One
// instance serves all tests and is never deleted.
QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "quennix_app_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

}  // namespace

void AppFixture::SetUp() {
  Application();
  rtc::SetDefaultBindAddresses({"127.0.0.1"});
  dataEnv_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", dataHome_.path().c_str());
  ResetAppStateForTest();
  StartUiThread();
  SetAppWindow(&window_);
  InstallSignalingCallbacks();
}

void AppFixture::TearDown() {
  AppState::hostSignalingClosing = true;
  g_hostSignaling.Close();
  g_viewerSignaling.Close();
  // The sessions are moved out under their locks but closed after the locks are released, so code
  // that takes either mutex during Close or Stop does not block on this thread.
  std::shared_ptr<HostSession> host;
  std::shared_ptr<ViewerSession> viewer;
  {
    std::lock_guard<std::mutex> lock(g_hostSessionMutex);
    host.swap(g_hostSession);
  }
  {
    std::lock_guard<std::mutex> lock(g_viewerSessionMutex);
    viewer.swap(g_viewerSession);
  }
  if (viewer) viewer->Close();
  if (host) host->Stop();
  viewer.reset();
  host.reset();  // its X connections close before the display goes
  SetAppWindow(nullptr);
  StopUiThread();
  ResetAppStateForTest();
  g_signalingServers.clear();
  server_.reset();
  displayEnv_.reset();
  display_.reset();
}

bool AppFixture::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock, so one that already holds succeeds even with a bound
  // of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void AppFixture::StartServices(std::vector<std::string> serverArgs) {
  display_ = std::make_unique<XvfbDisplay>(640, 480);
  ASSERT_TRUE(display_->ok());
  // DISPLAY can be set only now, because the display's name is known once Xvfb runs.
  displayEnv_ = std::make_unique<ScopedEnv>("DISPLAY", display_->name().c_str());
  server_ = std::make_unique<LocalSignalingServer>(std::move(serverArgs));
  ASSERT_TRUE(server_->started());
  g_signalingServers = {{server_->WebSocketUrl(), "123456789"}};
}

bool AppFixture::RegisterHost() {
  UiMessage chosen;
  chosen.id = WM_APP_HOST_SERVER_CHOSEN;
  chosen.url = server_->WebSocketUrl();
  PostUiMessage(std::move(chosen));
  // The posted message is handled only while events run, so the wait also drives the registration.
  return RunUntil([] { return !g_hostNolvetId.empty() && !g_hostPin.empty(); });
}

void AppFixture::ConnectViewerToHost() { ConnectViewerTo(g_hostNolvetId, g_hostPin); }

void AppFixture::ConnectViewerTo(const std::string& id, const std::string& pin) {
  window_.SetRemoteFields(Utf8ToWide(id), Utf8ToWide(pin));
  // Both roles share this process: for the moment of Connect the viewer stands on another
  // computer, which would not know this host's ID as its own.
  const std::string ownId = std::exchange(g_hostNolvetId, std::string());
  ConnectToRemoteHost();
  g_hostNolvetId = ownId;
}

std::string AppFixture::HostStatus() const { return WideToUtf8(g_hostStatus.text.c_str()); }
std::string AppFixture::ViewerStatus() const { return WideToUtf8(g_viewerStatus.text.c_str()); }

}  // namespace quennix::test
