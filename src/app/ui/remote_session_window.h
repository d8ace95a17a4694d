#pragma once
// The remote-session window of the application: the remote desktop window bound to the current
// viewer session (its sends, the remote desktop's size, the remote cursor updates) and to the
// shell (its resize reports, the disconnect message). Hidden until the first picture of a viewer
// attempt; the renderer draws into it.
#include <QMargins>
#include <QScreen>

#include <functional>

#include "viewer/window/remote_desktop_window.h"

namespace quennix {

class RemoteSessionWindow : public RemoteDesktopWindow {
 public:
  RemoteSessionWindow();
  ~RemoteSessionWindow() override;

  // New client size (not empty, not minimised): for the renderer and the viewer's report.
  std::function<void(int width, int height)> onResized;

  // Sized for a remote desktop of that size on the work area of the given screen (the main
  // window's): the window, frame and all, centred at exactly the size it needs, or maximised when
  // that does not fit. Brought forward, titled "Quennix Remote Session — Connected", statistics
  // title timer on.
  void ShowForDesktop(int desktopWidth, int desktopHeight, QScreen* nearScreen = nullptr);
  // The session is over: timers stopped, hidden.
  void HideSession();

 private:
  // The frame the window manager puts around this window (known before it is first shown).
  QMargins FrameMargins();
};

}  // namespace quennix
