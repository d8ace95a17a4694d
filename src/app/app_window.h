#pragma once
// What the role actions ask of the windows. The windows (main window, tray, remote-session window)
// implement it on the UI thread and register themselves; the actions never touch a widget
// directly, and the windows only call the actions and read the application state.
#include <string>

namespace quennix {

class AppWindow {
 public:
  virtual ~AppWindow() = default;

  // The state or a status line changed: paint again from the application state.
  virtual void Repaint() = 0;
  // true: Accept and Decline instead of Copy Invitation and Disconnect; false: the normal buttons.
  virtual void ShowApprovalButtons(bool approval) = 0;
  virtual void SetDisconnectEnabled(bool enabled) = 0;
  virtual void SetConnectEnabled(bool enabled) = 0;
  // Show the main window and bring it to the foreground.
  virtual void ShowMain() = 0;
  virtual void HideMain() = 0;
  // A request waits: restore the main window, bring it forward and flash it.
  virtual void AlertIncomingRequest() = 0;
  // The tray icon while a session is shared; balloon: "Your screen is being controlled".
  virtual void AddTrayIcon(bool balloon) = 0;
  virtual void RemoveTrayIcon() = 0;
  // The remote Nolvet ID and PIN fields, as typed.
  virtual std::u16string RemoteIdText() const = 0;
  virtual std::u16string RemotePinText() const = 0;
  virtual void SetRemoteFields(const std::u16string& id, const std::u16string& pin) = 0;
  // The session that used the typed one-time PIN has ended.
  virtual void ClearRemotePin() = 0;
  // "Stop streaming and disconnect remote viewer?"; true on Yes.
  virtual bool ConfirmDisconnectViewer() = 0;
  // The remote-session window at the first picture of an attempt: placed for a remote desktop of
  // the given size, brought forward, titled "Quennix Remote Session — Connected", statistics title
  // timer armed.
  virtual void ShowRemoteWindow(int desktopWidth, int desktopHeight) = 0;
  // Its timers killed and the window hidden.
  virtual void HideRemoteWindow() = 0;
  // Every key and button still held in the remote-session window is released through the session.
  virtual void ReleaseHeldInput() = 0;
  // Forget the remote cursor shapes (the session that sent them has gone).
  virtual void ClearRemoteCursors() = 0;
  // A main-window timer the actions do not own (copy feedback, notice hide).
  virtual void OnTimer(int timerId) = 0;
  // Ends the message loop (the main window is destroyed).
  virtual void Quit() = 0;
};

// The registered window, or null (before start-up and in tests without windows).
AppWindow* GetAppWindow();
void SetAppWindow(AppWindow* window);

}  // namespace quennix
