#pragma once
// A window-less stand-in for the windows: it records what the role actions asked of them.
#include <string>

#include "app/app_window.h"

namespace quennix::test {

class FakeAppWindowForTest : public AppWindow {
 public:
  void Repaint() override {}
  void ShowApprovalButtons(bool approval) override { approvalButtons = approval; }
  void SetDisconnectEnabled(bool enabled) override { disconnectEnabled = enabled; }
  void SetConnectEnabled(bool enabled) override { connectEnabled = enabled; }
  void ShowMain() override { mainShown = true; }
  void HideMain() override { mainShown = false; }
  void AlertIncomingRequest() override { ++alerts; }
  void AddTrayIcon(bool withBalloon) override {
    trayIcon = true;
    balloon = withBalloon;
  }
  void RemoveTrayIcon() override { trayIcon = false; }
  std::u16string RemoteIdText() const override { return remoteId; }
  std::u16string RemotePinText() const override { return remotePin; }
  void SetRemoteFields(const std::u16string& id, const std::u16string& pin) override {
    remoteId = id;
    remotePin = pin;
  }
  void ClearRemotePin() override { remotePin.clear(); }
  bool ConfirmDisconnectViewer() override { return true; }
  void ShowRemoteWindow(int, int) override { remoteShown = true; }
  void HideRemoteWindow() override { remoteShown = false; }
  void ReleaseHeldInput() override {}
  void ClearRemoteCursors() override {}
  void OnTimer(int) override {}
  void Quit() override {}

  bool approvalButtons = false;
  // The starting values describe an idle main window: visible, able to connect, with nothing to
  // disconnect.
  bool disconnectEnabled = false;
  bool connectEnabled = true;
  bool mainShown = true;
  int alerts = 0;
  bool trayIcon = false;
  bool balloon = false;
  bool remoteShown = false;
  std::u16string remoteId, remotePin;
};

}  // namespace quennix::test
