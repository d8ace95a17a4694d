#pragma once
// The host role on the UI thread: an incoming request, the local user's accept or decline (or the
// request timing out), ending a shared session, the viewer leaving, a session that cannot start,
// and reopening the host's signaling connection after it was lost.
#include "app/ui_message.h"

namespace quennix {

// Control ids the main window and the tray send.
enum HostCommandId : int {
  kCmdCopyInvitation = 104,
  kCmdDisconnect = 105,
  kCmdAccept = 401,
  kCmdDecline = 402,
  kCmdShowWindow = 501,
  kCmdTrayDisconnect = 502,
};

// A new host session for the incoming request, its offer already sent; true when ready.
bool PrepareHostSession();
// Accepts the pending request with the prepared session.
void AcceptIncomingRequest();
// Ends the current host session, if any.
void StopHostSession();
// The local user ends a running session; the host registers again.
void DisconnectHostViewer();

// Commands: Accept Connection (401), Decline (402), Disconnect (105: asks first).
void AcceptCommand();
void DeclineCommand();
void DisconnectCommand();

// Handlers of the host's messages and timers.
void OnHostConnectedMessage();
void OnHostRegisteredMessage(const UiMessage& message);
void OnHostRequestMessage(const UiMessage& message);
void OnHostPeerLeftMessage();
void OnHostStateMessage(const UiMessage& message);
void OnHostSignalingErrorMessage(const UiMessage& message);
void OnHostSignalingLostMessage();
void OnHostSessionFailedMessage();
void OnHostServerChosenMessage(const UiMessage& message);
void OnApprovalCountdownTimer();
void OnHostRetryTimer();

}  // namespace quennix
