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
// session: the serial the host actions gave the session, carried to the UI thread with the state.
void OnHostSessionState(uint64_t session, const std::string& state);

// Viewer session callbacks.
void SendViewerSignal(const std::string& type, const std::string& sdp);
void SendViewerCandidate(const std::string& candidate, const std::string& mid);
// attempt: the viewer attempt the session belongs to; states of an ended attempt change nothing.
void OnViewerSessionState(uint64_t attempt, const std::string& state);
// A new attempt starts: what the last one's peer connection did is forgotten (UI thread).
void ForgetViewerPeerState();

// The first picture of an attempt: posts WM_APP_VIEWER_VIDEO_READY once.
void NoteFirstPicture();

// The renderer's present callback (render thread).
void OnFramePresented(uint64_t presentUs);

}  // namespace quennix
