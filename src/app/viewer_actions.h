#pragma once
// The viewer role: connecting by Nolvet ID and PIN over the servers for that ID, the viewer session
// made from the host's offer, the remote-session window at the first picture, and ending an
// attempt or a session. All on the UI thread except OnViewerOffer (the signaling thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/wire/cursor_update_packet.h"

#include "app/ui_message.h"
#include "app/report_hooks.h"

namespace quennix {

class ViewerSession;

enum ViewerCommandId : int { kCmdConnect = 203 };

// The Connect button, Enter in an edit box, or the start-up connect.
void ConnectToRemoteHost();
// The viewer signaling client's onOffer: creates, wires and publishes the session.
void OnViewerOffer(const std::string& sdp);
// Ends the current attempt or session.
void EndViewerSession(SessionOutcome outcome, SessionEndedBy endedBy);
// The current session (a copy taken under its mutex), or null.
std::shared_ptr<ViewerSession> GetViewerSession();

// The attempt a session belongs to: a new Connect and every end of an attempt start the next one.
uint64_t CurrentViewerAttempt();
// Publishes the session as current, unless its attempt has ended meanwhile (then false, and the
// session is left to the caller to close).
bool PublishViewerSession(const std::shared_ptr<ViewerSession>& session, uint64_t attempt);
// From Connect until the attempt is declined, fails or ends.
bool ViewerAttemptInProgress();

// The remote cursor's handler (the remote-session window sets it before any session exists).
void SetViewerCursorHandler(std::function<void(const CursorUpdatePacket&, const std::vector<uint8_t>&)> handler);

// Handlers of the viewer's messages and timer.
void OnViewerStatusMessage(const UiMessage& message);
void OnViewerVideoReadyMessage();
void OnViewerEndedMessage(const UiMessage& message);
void OnViewerDeclinedMessage(const UiMessage& message);
void OnViewerFailedMessage(const UiMessage& message);
void OnViewerNextServerMessage(UiMessage& message);
void OnViewerWaitingMessage(const UiMessage& message);
void OnDisconnectAfterTimer();
void OnApprovalWaitTimer();

// How long the viewer waits for the host's user: the host declines by itself after 30 s, so an
// answer that has not come a little after that is not coming.
inline constexpr int kApprovalWaitMs = 35000;

}  // namespace quennix
