#include "app/app_shell.h"

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "app/app_callbacks.h"
#include "app/app_state.h"
#include "app/command_line.h"
#include "app/display_check.h"
#include "app/plain_signaling.h"
#include "app/renderer_picture_target.h"
#include "app/report_hooks.h"
#include "app/ui/main_window.h"
#include "app/ui/remote_session_window.h"
#include "app/ui_thread.h"
#include "app/viewer_actions.h"
#include "core/env.h"
#include "core/log.h"
#include "core/stats/session_stats.h"
#include "core/text.h"
#include "host/host_session.h"
#include "rtc/configuration.h"
#include "signaling/host_server_selection.h"
#include "viewer/render/d3d11_renderer.h"
#include "viewer/viewer_session.h"

namespace quennix {
namespace {

constexpr const char* kTag = "Quennix";

// Read end first, write end second; both stay -1 until WatchTerminateSignals has opened the pipe.
int g_signalPipe[2] = {-1, -1};

// A signal can interrupt code at nearly any point, so the handler may only make async-signal-safe
// calls. It writes one byte and leaves logging and Qt work to the notifier on the UI thread.
void OnTerminateSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
}

// Ctrl+C and SIGTERM close the main window, so that the shutdown below runs in its order.
std::unique_ptr<QSocketNotifier> WatchTerminateSignals(AppWindow& window) {
  // The pipe must exist before the handlers are installed, or a signal could write to descriptor
  // -1. If it cannot be opened, the signals keep their former action and the caller gets null.
  if (pipe(g_signalPipe) != 0) return nullptr;
  struct sigaction action {};
  action.sa_handler = OnTerminateSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  auto notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [&window] {
    char byte;
    // The byte has to be taken out: while the pipe stays readable the notifier would fire again
    // and again.
    [[maybe_unused]] ssize_t n = read(g_signalPipe[0], &byte, 1);
    Log(kLogInfo, kTag, "Termination signal: closing.");
    window.Quit();
  });
  return notifier;
}

void ApplyBindAddresses() {
  const std::optional<std::string> text = EnvText("QUENNIX_BIND_ADDRESSES");
  if (!text || text->empty()) return;
  std::vector<std::string> addresses;
  size_t start = 0;
  // A start equal to the size is still allowed, so a trailing comma just ends in an empty item.
  // The text "a,,b" gives a and b: the empty item between the commas is skipped. Blanks are not
  // trimmed.
  while (start <= text->size()) {
    const size_t comma = text->find(',', start);
    const std::string item = text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) addresses.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  rtc::SetDefaultBindAddresses(addresses);
  Log(kLogInfo, kTag, "Peer connections bind to " + *text + ".");
}

void ApplyCommandLine(const CommandLine& line) {
  AppState::autoAccept = line.autoAccept;
  g_disconnectAfterSec = line.disconnectAfterSec;
  g_remoteNolvetId = line.remoteNolvetId;
  g_remotePin = line.remotePin;
}

void BuildServers(const CommandLine& line) {
  g_signalingServers = BuildSignalingServerList(line.signalingOverride, line.signalingOverride ? "" : SettingsServerList());
  if (!g_signalingServers.empty()) AppState::apiBaseUrl = g_signalingServers.front().url;
  for (const SignalingServerEntry& server : g_signalingServers) WarnIfPlainRemoteSignaling(server.url);
}

void ReadBarcodeSwitch() {
  const std::optional<std::string> value = EnvText("QUENNIX_BARCODE");
  AppState::barcodeMode = value && *value == "1";
  if (AppState::barcodeMode) {
    Log(kLogInfo, kTag, "QUENNIX_BARCODE=1: barcode_* latency from the bench_scene barcode (CPU video decode).");
  }
}

void ShutDown(HostServerSelection& selection) {
  Log(kLogInfo, kTag, "Shutting down Quennix...");
  // Open reports end as cancelled by the user; the sample callback and the uploader stop.
  ReportsStop();
  // The selection may still be probing: it reports nothing once stopped.
  selection.Stop();
  AppState::hostSignalingClosing = true;
  KillMainTimer(TIMER_HOST_RETRY);
  KillMainTimer(TIMER_COPY_FEEDBACK);
  // A connection that never opened (the role not in use) has nobody to say goodbye to.
  if (g_hostSignaling.IsOpen()) g_hostSignaling.SendDisconnect();
  g_hostSignaling.Close();
  {
    std::lock_guard<std::mutex> lock(g_hostSessionMutex);
    if (g_hostSession) {
      g_hostSession->Stop();
      g_hostSession.reset();
    }
  }
  if (g_viewerSignaling.IsOpen()) g_viewerSignaling.SendDisconnect();
  g_viewerSignaling.Close();
  {
    std::lock_guard<std::mutex> lock(g_viewerSessionMutex);
    if (g_viewerSession) {
      g_viewerSession->Close();
      g_viewerSession.reset();
    }
  }
}

// Looks at each argument by itself, unlike the parser: with "--server --help" the parser would
// take the second word as the URL, but here it still asks for help.
bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace

int RunQuennix(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  Log(kLogInfo, kTag, "=== Quennix Starting ===");
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                            EnvText("QUENNIX_SIGNALING_URL"));
  ApplyCommandLine(line);
  BuildServers(line);
  ApplyBindAddresses();
  SessionStats::Instance().Start("app");
  ReportsStart(AppState::apiBaseUrl);
  ReadBarcodeSwitch();

  if (!DisplayAvailable()) {
    Log(kLogError, kTag, "Failed to create main window.");
    std::fprintf(stderr, "Failed to create main window. (No X display: is DISPLAY set?)\n");
    SessionStats::Instance().Stop();
    return 1;
  }
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  StartUiThread();
  int rc = 0;
  {
    // The remote-session window stays hidden until a first picture; the renderer draws into it.
    RemoteSessionWindow remoteWindow;
    D3D11Renderer renderer;
    RendererPictureTarget pictures(renderer, AppState::barcodeMode);
    renderer.SetPresentCallback([&pictures](uint64_t presentUs) { pictures.OnPresented(presentUs); });
    // The host's pointer is drawn into the picture when the local pointer is outside the window or
    // the remote pointer moves by itself.
    remoteWindow.Cursor().SetRendererHooks(
        {[&renderer](const CursorUpdatePacket& packet, const std::vector<uint8_t>& shape) {
           renderer.SetCursor(packet, shape);
         },
         [&renderer](bool draw) { renderer.SetCursorVisible(draw); }});
    remoteWindow.onResized = [&renderer](int w, int h) {
      renderer.Resize(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
      ReportViewerLocalSize(w, h);
    };
    if (!renderer.Initialize(&remoteWindow, 1280, 720)) {
      Log(kLogError, kTag, "Failed to initialise OpenGL Renderer.");
      QMessageBox::critical(nullptr, QStringLiteral("Error"), QStringLiteral("OpenGL initialization failed."));
      StopUiThread();
      SessionStats::Instance().Stop();
      return 1;
    }
    SetPictureTarget(&pictures);
    MainWindow window(remoteWindow);
    SetAppWindow(&window);
    window.show();
    const auto signalWatch = WatchTerminateSignals(window);

    InstallSignalingCallbacks();
    HostServerSelection selection(g_signalingServers, [](const std::string& url) {
      UiMessage m;
      m.id = WM_APP_HOST_SERVER_CHOSEN;
      m.url = url;
      PostUiMessage(std::move(m));
    });
    selection.Start();

    if (!g_remoteNolvetId.empty() && !g_remotePin.empty()) {
      window.SetRemoteFields(Utf8ToWide(g_remoteNolvetId), Utf8ToWide(g_remotePin));
      QTimer::singleShot(0, [] { ConnectToRemoteHost(); });
    }
    rc = application.exec();
    ShutDown(selection);
    SetAppWindow(nullptr);
    renderer.Shutdown();
    SetPictureTarget(nullptr);
    SessionStats::Instance().Stop();
    Log(kLogInfo, kTag, "Quennix terminated.");
  }
  StopUiThread();
  return rc == 0 ? 0 : 1;
}

}  // namespace quennix
