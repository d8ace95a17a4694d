#pragma once
// The remote-session window of the application: the remote desktop window bound to the current
// viewer session (its sends, the remote desktop's size, the remote cursor updates) and to the
// shell (its resize reports, the disconnect message). Hidden until the first picture of a viewer
// attempt; the renderer draws into it.
#include <functional>

#include "viewer/window/remote_desktop_window.h"

namespace quennix {

class RemoteSessionWindow : public RemoteDesktopWindow {
 public:
  RemoteSessionWindow();
  ~RemoteSessionWindow() override;

  // New client size (not empty, not minimised): for the renderer and the viewer's report.
  std::function<void(int width, int height)> onResized;

  // Sized for a remote desktop of that size on the screen's work area (maximised when it does not
  // fit), brought forward, titled "Quennix Remote Session — Connected", statistics title timer on.
  void ShowForDesktop(int desktopWidth, int desktopHeight);
  // The session is over: timers stopped, hidden.
  void HideSession();
};

}  // namespace quennix
