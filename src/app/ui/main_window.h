#pragma once
// The main window: this computer's Nolvet ID, PIN and status with the host's buttons on the left,
// the remote ID and PIN fields with Connect and the viewer's status on the right. It only calls the
// role actions and paints the application state. Controls sit at their design rectangles of a
// 760 x 470 layout.
#include <QWidget>

#include "app/app_window.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quennix {

class RemoteSessionWindow;

class MainWindow : public QWidget, public AppWindow {
 public:
  // The remote-session window is the shell's; the main window shows and hides it.
  explicit MainWindow(RemoteSessionWindow& remoteWindow);
  ~MainWindow() override;

  // AppWindow.
  void Repaint() override;
  void ShowApprovalButtons(bool approval) override;
  void SetDisconnectEnabled(bool enabled) override;
  void SetConnectEnabled(bool enabled) override;
  void ShowMain() override;
  void HideMain() override;
  void AlertIncomingRequest() override;
  void AddTrayIcon(bool balloon) override;
  void RemoveTrayIcon() override;
  std::u16string RemoteIdText() const override;
  std::u16string RemotePinText() const override;
  void SetRemoteFields(const std::u16string& id, const std::u16string& pin) override;
  bool ConfirmDisconnectViewer() override;
  void ShowRemoteWindow(int desktopWidth, int desktopHeight) override;
  void HideRemoteWindow() override;
  void ReleaseHeldInput() override;
  void ClearRemoteCursors() override;
  void OnTimer(int timerId) override;
  void Quit() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* MakeButton(const char* text, int x, int y, int w, int h);
  QLabel* MakeLabel(int x, int y, int w, int h);

  QLabel* serverLabel_;
  QLabel* idLabel_;
  QLabel* pinLabel_;
  QLabel* approvalLabel_;
  QLabel* hostStatusLabel_;
  QLabel* viewerStatusLabel_;
  QPushButton* copyButton_;
  QPushButton* disconnectButton_;
  QPushButton* acceptButton_;
  QPushButton* declineButton_;
  QPushButton* connectButton_;
  QLineEdit* idEdit_;
  QLineEdit* pinEdit_;
  RemoteSessionWindow& remoteWindow_;
  bool quitting_ = false;
};

}  // namespace quennix
