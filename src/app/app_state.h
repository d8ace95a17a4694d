#pragma once
// The application shell's process-wide state. Everything here belongs to the UI thread unless it is
// atomic or guarded by the mutex named beside it: the signaling, session and render threads only
// ever touch the atomics and the session pointers (copied under their mutex, used after it).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "signaling/signaling_client.h"
#include "signaling/signaling_server_list.h"

namespace quennix {

class HostSession;
class ViewerSession;

// The colour of a status line: 0 ready, 1 pending, 2 active, 3 error.
enum StatusLevel : int { kStatusReady = 0, kStatusPending = 1, kStatusActive = 2, kStatusError = 3 };

struct StatusLine {
  std::u16string text;
  int level = kStatusReady;
};

namespace AppState {
// Base of the privacy link and of report uploads: the first signaling server's web form.
extern std::string apiBaseUrl;
extern std::atomic<bool> viewerSignalingConnected;
extern bool autoAccept;
extern bool trayIconShown;
extern std::atomic<bool> hostSignalingClosing;
extern std::atomic<bool> statsTitleOn;
extern bool barcodeMode;
extern std::atomic<bool> viewerOfferHandled;
extern std::atomic<bool> viewerAccepted;
}  // namespace AppState

// Host role.
extern std::string g_hostNolvetId;
extern std::string g_hostPin;
extern std::string g_hostServerUrl;
extern std::shared_ptr<HostSession> g_hostSession;
extern std::mutex g_hostSessionMutex;
extern SignalingClient g_hostSignaling;
extern StatusLine g_hostStatus;
extern StatusLine g_networkStatus;
extern int g_hostRetryBackoffSec;  // 1..30
extern bool g_approvalPending;
extern int g_approvalSecondsLeft;

// Viewer role.
extern std::vector<SignalingServerEntry> g_signalingServers;
extern std::string g_remoteNolvetId;
extern std::string g_remotePin;
extern std::vector<std::string> g_viewerServerCandidates;
extern size_t g_viewerServerIndex;
extern std::shared_ptr<ViewerSession> g_viewerSession;
extern std::mutex g_viewerSessionMutex;
extern SignalingClient g_viewerSignaling;
extern StatusLine g_viewerStatus;
extern int g_disconnectAfterSec;  // 0: off
extern std::atomic<bool> g_firstPictureShown;
// Keys and buttons of the remote-session window released on focus loss since start.
extern std::atomic<uint64_t> g_heldInputsReleased;
extern std::atomic<int> g_remoteDesktopWidth;
extern std::atomic<int> g_remoteDesktopHeight;

// The three status setters: text and level, then a repaint of the main window when it exists.
void SetHostStatus(const std::u16string& text, int level);
void SetNetworkStatus(const std::u16string& text, int level);
void SetViewerStatus(const std::u16string& text, int level);
void SetHostStatus(const std::string& utf8, int level);
void SetNetworkStatus(const std::string& utf8, int level);
void SetViewerStatus(const std::string& utf8, int level);

// The text after the first "://" (all of it when there is none), cut before "/", "?" or "#".
std::u16string ServerDisplayName(const std::string& url);
// What to tell a user whose signaling server cannot be reached: the server, what failed, and the
// ways to name another one.
std::u16string UnreachableServerText(const std::string& url, const std::u16string& failure);

// A 9-character ID in three groups of three; any other length unchanged.
std::u16string FormatNolvetId(const std::string& id);

// Back to the start values (the in-process tests run one application after another).
void ResetAppStateForTest();

}  // namespace quennix
