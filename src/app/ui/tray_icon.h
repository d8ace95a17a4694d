#pragma once
// The notification-area icon that stands in for the hidden main window while this computer's
// screen is shared: tip "Quennix Host — Sharing Desktop", a menu with "Open Quennix" and
// "Disconnect Viewer"; a left click (or a double-click) opens the main window. Without a notification area (a bare
// X server, some desktops) there is no icon: the main window is then minimised instead of hidden.
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace quennix {

class TrayIcon {
 public:
  static constexpr const char* kTip = "Quennix Host \u2014 Sharing Desktop";

  struct Commands {
    std::function<void()> open;        // show the main window and bring it to the front
    std::function<void()> disconnect;  // end the session without asking
  };

  explicit TrayIcon(Commands commands);
  ~TrayIcon();

  static bool Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

  // Only when not shown yet; with a "Your screen is being controlled" balloon unless auto-accepting.
  void Add(bool autoAccept);
  void Remove();
  bool Shown() const { return shown_; }
  // The menu as the icon offers it (for the icon's own right-click and for tests).
  QMenu* Menu() { return &menu_; }
  QSystemTrayIcon* Icon() { return icon_.get(); }

 private:
  Commands commands_;
  QMenu menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool shown_ = false;
};

}  // namespace quennix
