#pragma once
// The bodies of every signaling, session and renderer callback. They run on the library's threads,
// do their non-window work in place and pass the rest to the UI thread as a message.
#include <cstdint>
#include <string>

namespace quennix {

// Installs the callbacks on g_hostSignaling and g_viewerSignaling (once, at start-up).
void InstallSignalingCallbacks();

// Host session callbacks (given to HostSession::Initialize).
void SendHostSignal(const std::string& type, const std::string& sdp);
void SendHostCandidate(const std::string& candidate, const std::string& mid);
void OnHostSessionState(const std::string& state);

// Viewer session callbacks.
void SendViewerSignal(const std::string& type, const std::string& sdp);
void SendViewerCandidate(const std::string& candidate, const std::string& mid);
void OnViewerSessionState(const std::string& state);

// The first picture of an attempt: posts WM_APP_VIEWER_VIDEO_READY once.
void NoteFirstPicture();

// The renderer's present callback (render thread).
void OnFramePresented(uint64_t presentUs);

}  // namespace quennix
