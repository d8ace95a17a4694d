// The main window in the test process on a real X server: its states as a user sees them (PNG
// images in the test output), its controls driven with xdotool, its role actions the real ones.
#include "app/ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/host_actions.h"
#include "app/viewer_actions.h"
#include "app/ui/styled_button.h"
#include "app/ui_thread.h"
#include "core/text.h"
#include "support/qt_test_app.h"
#include "app/ui/remote_session_window.h"

namespace quennix {
namespace {

using test::PumpFor;
using test::PumpUntil;
using test::QtTestApp;

std::string Out(const std::string& file) { return test::TestOutputDir("app_ui_main_window") + "/" + file; }

// Gives each test a fresh application state and a shown, active window at the screen's corner.
// Input comes from xdotool through the X server, so its effects arrive later and the tests wait
// for them with PumpUntil.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = &QtTestApp::Get();
    ASSERT_TRUE(app->ok());
    ResetAppStateForTest();
    StartUiThread();
    remote = std::make_unique<RemoteSessionWindow>();
    window = std::make_unique<MainWindow>(*remote);
    SetAppWindow(window.get());
    window->move(0, 0);
    window->show();
    // windowHandle() is null until the native window exists, and clicks or screen grabs before
    // exposure would miss the window.
    ASSERT_TRUE(PumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    // Keys typed by xdotool go to the focused window, so this one has to be active first.
    window->activateWindow();
    PumpFor(100);
  }
  void TearDown() override {
    // The global pointer is cleared before the window it names is destroyed, and the window goes
    // before the remote window it was constructed with.
    SetAppWindow(nullptr);
    window.reset();
    remote.reset();
    StopUiThread();
  }
  // Clicks at a design point of the window (scale 1 at its start size).
  void Click(QPoint design) {
    const QPoint at = window->mapToGlobal(window->Layout().Place(QRectF(design, QSizeF(0, 0))).topLeft());
    app->Tool({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  }
  // The centre is in window pixels but passes as a design point, which is the same only while the
  // scale is 1 and the offsets are 0.
  void ClickButton(int id) { Click(window->Button(id)->geometry().center()); }
  void Snap(const std::string& name) {
    PumpFor(150);
    // Cuts the frame's area out of the whole screen, so the image holds whatever the X server
    // shows there, window borders included. The images are kept for looking at and compared with
    // nothing.
    test::GrabScreen().copy(window->frameGeometry()).save(QString::fromStdString(Out(name)));
  }

  QtTestApp* app = nullptr;
  std::unique_ptr<RemoteSessionWindow> remote;
  std::unique_ptr<MainWindow> window;
};

// No session runs here: the test sets the globals, statuses and buttons itself, in the
// combinations each state needs.
TEST_F(MainWindowTest, StatesAsTheUserSeesThem) {
  Snap("1_idle.png");
  g_hostNolvetId = "987654321";
  g_hostPin = "246810";
  SetNetworkStatus(std::string("signal.example:443"), kStatusReady);
  SetHostStatus(std::string("Ready for incoming connections"), kStatusReady);
  Snap("2_registered.png");
  g_approvalPending = true;
  g_approvalSecondsLeft = 30;
  window->ShowApprovalButtons(true);
  SetHostStatus(std::string("Connecting peer..."), kStatusActive);
  Snap("3_request_waiting.png");
  g_approvalPending = false;
  window->ShowApprovalButtons(false);
  window->SetDisconnectEnabled(true);
  SetHostStatus(std::string("Session: Connected"), kStatusActive);
  SetViewerStatus(std::string("Waiting for remote user to accept..."), kStatusPending);
  Snap("4_sharing_and_viewer_connecting.png");
  SetNetworkStatus(std::string("Signaling Offline"), kStatusError);
  SetHostStatus(std::string("Network error: connection refused"), kStatusError);
  SetViewerStatus(std::string("Connection failed (NAT / firewall blocked)."), kStatusError);
  Snap("5_errors.png");
  // A larger window: the design grows with the smaller ratio (740 / 470) and stays centred.
  window->resize(1240, 740);
  ASSERT_TRUE(PumpUntil([&] { return window->width() == 1240; }));
  // The width would allow 1240 / 760 = 1.63, so the height's 1.574 decides. The design is then
  // 1196.6 wide, and half of the 43.4 left over is floored to 21.
  const float s = 740.0f / 470.0f;
  EXPECT_FLOAT_EQ(window->Layout().scale, s);
  EXPECT_EQ(window->Layout().offsetX, std::floor((1240 - 760 * s) / 2));
  EXPECT_EQ(window->Button(kCmdConnect)->geometry(), window->Layout().Place({404, 292, 316, 36}));
  Snap("6_large.png");
}

TEST_F(MainWindowTest, FieldsTakeTypedTextTabOrderAndEnterConnects) {
  Click({562, 198});  // the ID input box, outside the edit itself
  ASSERT_TRUE(PumpUntil([&] { return window->IdEdit()->hasFocus(); }));
  app->Tool({"xdotool", "type", "--delay", "10", "123 456 789"});
  // Tab goes from the ID to the PIN and then to the consent box. Each step waits for the focus, or
  // the next key could reach the previous field.
  app->Tool({"xdotool", "key", "Tab"});
  ASSERT_TRUE(PumpUntil([&] { return window->PinEdit()->hasFocus(); }));
  app->Tool({"xdotool", "key", "Tab"});
  ASSERT_TRUE(PumpUntil([&] { return window->ConsentBox()->hasFocus(); }));
  // The field keeps the spaces as typed.
  EXPECT_EQ(window->RemoteIdText(), u"123 456 789");
  // Enter in a field with the PIN still empty: Connect runs and asks for both.
  Click({562, 262});
  // The consent box had the focus until this click, so Return has to wait for the PIN field.
  ASSERT_TRUE(PumpUntil([&] { return window->PinEdit()->hasFocus(); }));
  app->Tool({"xdotool", "key", "Return"});
  ASSERT_TRUE(PumpUntil([&] { return g_viewerStatus.text == u"Please enter both Nolvet ID and PIN."; }));
  Snap("7_connect_without_pin.png");
}

TEST_F(MainWindowTest, AcceptAndDeclineByClickAndTheDisabledDisconnectDoesNothing) {
  ClickButton(kCmdDisconnect);  // disabled: no question, nothing happens
  // That nothing happens can only be seen after giving the click time to arrive.
  PumpFor(300);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Accept comes last because the status awaited after the loop is the one its failure leaves.
  for (int id : {int(kCmdDecline), int(kCmdAccept)}) {
    g_approvalPending = true;
    window->ShowApprovalButtons(true);
    PumpFor(100);
    ClickButton(id);
    ASSERT_TRUE(PumpUntil([&] { return !g_approvalPending; })) << id;
    // The invitation button is visible again once the request is answered.
    EXPECT_TRUE(window->Button(kCmdCopyInvitation)->isVisible()) << id;
  }
  // Decline ran the decline action; Accept found no prepared session and failed the session.
  ASSERT_TRUE(PumpUntil([&] { return g_hostStatus.text == u"Session failed. Ready."; }));
}

TEST_F(MainWindowTest, CopyInvitationPutsTheInvitationTextOnTheClipboard) {
  g_hostNolvetId = "987654321";
  g_hostPin = "246810";
  // Pressed, then released outside the button: no command.
  const QPoint at = window->mapToGlobal(window->Button(kCmdCopyInvitation)->geometry().center());
  // The release is 80 pixels below the press. The unchanged caption afterwards shows that the
  // command runs on release over the button, not on press.
  app->Tool({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "mousedown", "1",
             "mousemove", std::to_string(at.x()), std::to_string(at.y() + 80), "mouseup", "1"});
  PumpFor(300);
  EXPECT_EQ(window->Button(kCmdCopyInvitation)->text(), "Copy Invitation");
  ClickButton(kCmdCopyInvitation);
  ASSERT_TRUE(PumpUntil([&] { return window->Button(kCmdCopyInvitation)->text() == "Copied!"; }));
  // xclip is a separate process, so this reads the text through the X clipboard as another
  // application would.
  EXPECT_EQ(app->Tool({"xclip", "-o", "-selection", "clipboard"}).out,
            "Quennix Remote Access\nNolvet ID: 987 654 321\nPIN: 246810");
  Snap("8_copied.png");
  // The feedback is temporary: the caption has to return by itself within 5 seconds.
  ASSERT_TRUE(PumpUntil([&] { return window->Button(kCmdCopyInvitation)->text() == "Copy Invitation"; }, 5000));
}

TEST_F(MainWindowTest, ClosingWhileSharingOnlyHides) {
  // The flag alone stands for sharing; no tray icon is created here.
  AppState::trayIconShown = true;
  window->close();
  PumpFor(200);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no exit question while sharing";
  // Hidden and minimized both count as out of the user's way.
  EXPECT_TRUE(!window->isVisible() || window->isMinimized());
  AppState::trayIconShown = false;
}

}  // namespace
}  // namespace quennix
