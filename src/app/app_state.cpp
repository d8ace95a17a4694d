#include "app/app_state.h"

#include <cstdlib>

#include "app/app_window.h"
#include "core/log.h"
#include "core/text.h"
#include "host/host_session.h"
#include "platform/data_folder.h"
#include "viewer/viewer_session.h"

namespace quennix {

namespace AppState {
std::string apiBaseUrl = "wss://signal1.quennix.example";
std::atomic<bool> viewerSignalingConnected{false};
bool autoAccept = false;
bool trayIconShown = false;
// True while the host connection is closed on purpose; the loss message and the retry timer then
// do nothing.
std::atomic<bool> hostSignalingClosing{false};
std::atomic<bool> statsTitleOn{false};
bool barcodeMode = false;
std::atomic<bool> viewerOfferHandled{false};
std::atomic<bool> viewerAccepted{false};
}  // namespace AppState

std::string g_hostNolvetId;
std::string g_hostPin;
std::string g_hostServerUrl;
std::shared_ptr<HostSession> g_hostSession;
std::mutex g_hostSessionMutex;
SignalingClient g_hostSignaling;
StatusLine g_hostStatus{u"Connecting to network...", kStatusPending};
StatusLine g_networkStatus{u"Choosing server...", kStatusPending};
// Seconds until the next retry. Failures double it up to 30, and an opened connection puts it back
// to 1.
int g_hostRetryBackoffSec = 1;
// True from the approval prompt until it is accepted, declined, timed out or the viewer leaves;
// Accept and Decline are ignored otherwise.
bool g_approvalPending = false;
int g_approvalSecondsLeft = 0;

std::vector<SignalingServerEntry> g_signalingServers;
std::string g_remoteNolvetId;
std::string g_remotePin;
std::vector<std::string> g_viewerServerCandidates;
size_t g_viewerServerIndex = 0;
std::shared_ptr<ViewerSession> g_viewerSession;
std::mutex g_viewerSessionMutex;
SignalingClient g_viewerSignaling;
StatusLine g_viewerStatus{u"Ready to connect.", kStatusReady};
int g_disconnectAfterSec = 0;
std::atomic<bool> g_firstPictureShown{false};
std::atomic<uint64_t> g_heldInputsReleased{0};
std::atomic<int> g_remoteDesktopWidth{1920};
std::atomic<int> g_remoteDesktopHeight{1080};

namespace {

void SetStatus(StatusLine& line, const char* name, const std::u16string& text, int level) {
  // Stored before the repaint is requested, because the window paints from this state. Without a
  // window the text simply waits for the first paint.
  line.text = text;
  line.level = level;
  // Not a line of the window's own; it lets a run be followed from the log alone.
  Log(kLogDebug, "Quennix", std::string(name) + " status (" + std::to_string(level) + "): " + WideToUtf8(text.c_str()));
  if (AppWindow* window = GetAppWindow()) window->Repaint();
}

}  // namespace

void SetHostStatus(const std::u16string& text, int level) { SetStatus(g_hostStatus, "Host", text, level); }
void SetNetworkStatus(const std::u16string& text, int level) { SetStatus(g_networkStatus, "Server", text, level); }
void SetViewerStatus(const std::u16string& text, int level) { SetStatus(g_viewerStatus, "Viewer", text, level); }
void SetHostStatus(const std::string& utf8, int level) { SetHostStatus(Utf8ToWide(utf8), level); }
void SetNetworkStatus(const std::string& utf8, int level) { SetNetworkStatus(Utf8ToWide(utf8), level); }
void SetViewerStatus(const std::string& utf8, int level) { SetViewerStatus(Utf8ToWide(utf8), level); }

// With the scheme wss the mark is found at 3, so the text is taken from 6 on. A rest of
// "host:90/ws" is then cut at 7, which leaves "host:90": the port stays.
std::u16string ServerDisplayName(const std::string& url) {
  const size_t scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  const size_t cut = rest.find_first_of("/?#");
  if (cut != std::string::npos) rest.resize(cut);
  std::u16string out;
  // Widens byte by byte without decoding UTF-8. The unsigned type keeps bytes above 127 from
  // turning into large values through sign extension.
  for (unsigned char c : rest) out.push_back(static_cast<char16_t>(c));
  return out;
}

std::u16string UnreachableServerText(const std::string& url, const std::u16string& failure) {
  std::u16string text = u"Cannot reach the signaling server " + ServerDisplayName(url) + u": " + failure;
  if (!text.empty() && text.back() != u'.') text += u'.';
  // The settings file as the user would type it: the home folder as "~".
  std::string settings = SettingsFilePath();
  const char* home = std::getenv("HOME");
  if (settings.empty()) settings = "settings.ini";
  if (home != nullptr && home[0] == '/' && home[1] != '\0' && settings.rfind(std::string(home) + "/", 0) == 0) {
    settings = "~" + settings.substr(std::string(home).size());
  }
  // Kept short enough for the status bar: the settings file is what a user of the launcher can change.
  return text + u" Set one with --server URL or servers=URL under [signaling] in " + Utf8ToWide(settings) + u".";
}

std::u16string FormatNolvetId(const std::string& id) {
  // The length is counted in bytes: "123456789" becomes "123 456 789", while an empty ID stays
  // empty.
  if (id.size() != 9) return Utf8ToWide(id);
  return Utf8ToWide(id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6, 3));
}

void ResetAppStateForTest() {
  AppState::viewerSignalingConnected = false;
  AppState::autoAccept = false;
  AppState::trayIconShown = false;
  AppState::hostSignalingClosing = false;
  AppState::barcodeMode = false;
  AppState::viewerOfferHandled = false;
  AppState::viewerAccepted = false;
  g_hostNolvetId.clear();
  g_hostPin.clear();
  g_hostServerUrl.clear();
  g_hostStatus = {u"Connecting to network...", kStatusPending};
  g_networkStatus = {u"Choosing server...", kStatusPending};
  g_hostRetryBackoffSec = 1;
  g_approvalPending = false;
  g_approvalSecondsLeft = 0;
  g_remoteNolvetId.clear();
  g_remotePin.clear();
  g_viewerServerCandidates.clear();
  g_viewerServerIndex = 0;
  g_viewerStatus = {u"Ready to connect.", kStatusReady};
  g_disconnectAfterSec = 0;
  g_firstPictureShown = false;
  g_heldInputsReleased = 0;
  g_remoteDesktopWidth = 1920;
  g_remoteDesktopHeight = 1080;
}

}  // namespace quennix
