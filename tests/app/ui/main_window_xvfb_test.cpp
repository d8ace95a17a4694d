// The main window in the test process on a real X server: its states as a user sees them (PNG
// images in the test output), its controls driven with xdotool, its role actions the real ones.
#include "app/ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolTip>
#include <gtest/gtest.h>


#include "app/app_state.h"
#include "app/host_actions.h"
#include "app/viewer_actions.h"
#include "app/ui/styled_button.h"
#include "app/ui_thread.h"
#include "core/text.h"
#include "recording_url_handler.h"
#include "support/qt_test_app.h"
#include "app/ui/remote_session_window.h"

namespace quennix {
namespace {

using test::PumpFor;
using test::PumpUntil;
using test::QtTestApp;

std::string Out(const std::string& file) { return test::TestOutputDir("app_ui_main_window") + "/" + file; }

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
    ASSERT_TRUE(PumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    window->activateWindow();
    PumpFor(100);
  }
  void TearDown() override {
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
  void ClickButton(int id) { Click(window->Button(id)->geometry().center()); }
  QImage Snap(const std::string& name) {
    PumpFor(150);
    const QImage shot = test::GrabScreen().copy(window->frameGeometry());
    shot.save(QString::fromStdString(Out(name)));
    return shot;
  }
  // A design rectangle of the window as it is on the screen.
  QImage Crop(const QImage& screen, QRectF design) const {
    return screen.copy(window->Layout().Place(design).translated(window->mapToGlobal(QPoint(0, 0))));
  }
  void Key(const char* key) {
    app->Tool({"xdotool", "key", key});
    PumpFor(60);
  }
  QString FocusedText() const {
    QWidget* w = QApplication::focusWidget();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (w == window->IdEdit()) return "ID";
    if (w == window->PinEdit()) return "PIN";
    return w ? QString::fromUtf8(w->metaObject()->className()) : QStringLiteral("none");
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

int CountPixels(const QImage& image, const std::function<bool(QRgb)>& match) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += match(image.pixel(x, y));
  }
  return n;
}

// Status texts longer than their bar: a second line in the bar, and the whole text on hover.
TEST_F(MainWindowTest, LongStatusTextsWrapInTheirBarAndShowWholeOnHover) {
  const std::u16string host = u"Network error: Error resolving \u201Csignal2.quennix.example\u201D: Name or service not known";
  const std::u16string viewer = u"Network error: Too many wrong PINs. Try again in a minute.";
  SetHostStatus(host, kStatusError);
  SetViewerStatus(viewer, kStatusError);
  const QImage shot = Snap("9_long_statuses.png");
  const QImage full = test::GrabScreen();
  // Below where a single line ends, inside each bar: the dark ink of the second line.
  const auto ink = [](QRgb c) { return qRed(c) < 140 && qGreen(c) < 150 && qBlue(c) < 170; };
  for (double x : {66.0, 430.0}) {
    EXPECT_GT(CountPixels(Crop(full, {x, 397, 282, 9}), ink), 30) << "second line of the bar at " << x;
  }
  for (const auto& [bar, text] : {std::pair{QPoint(200, 386), host}, std::pair{QPoint(560, 386), viewer}}) {
    QToolTip::hideText();
    PumpFor(100);
    app->Tool({"xdotool", "mousemove", "0", "0"});
    Click(bar + QPoint(0, 0));  // a click does no harm there; the pointer then rests on the bar
    app->Tool({"xdotool", "mousemove_relative", "--", "2", "1"});
    ASSERT_TRUE(PumpUntil([&] { return QToolTip::isVisible() && QToolTip::text() == QString::fromStdU16String(text); },
                          5000))
        << QToolTip::text().toStdString();
  }
  PumpFor(200);
  test::GrabScreen().copy(window->frameGeometry().adjusted(0, 0, 320, 60)).save(QString::fromStdString(Out("10_status_tooltip.png")));
}

// Nothing is sent for an ID or PIN that cannot be right, nor for this computer's own ID; the
// viewer's status line says why. The one-time PIN leaves the field when the session ends.
TEST_F(MainWindowTest, AnIdOrPinThatCannotBeRightIsRefusedWithAClearMessage) {
  g_hostNolvetId = "987654321";
  g_hostPin = "246810";
  struct Case {
    const char *id, *pin, *status, *shot;
  };
  const Case cases[] = {
      {"abc-947 533 854", "123456", "The Nolvet ID has 9 digits, like 123 456 789.", "11_id_with_letters.png"},
      {"123456789012345", "123456", "The Nolvet ID has 9 digits, like 123 456 789.", "12_id_too_long.png"},
      {"123 456 789", "1234", "The PIN has 6 digits.", "13_pin_too_short.png"},
      {"987 654 321", "135790", "That is this computer's own Nolvet ID.", "14_own_id.png"},
  };
  for (const Case& c : cases) {
    for (const auto& [box, text] : {std::pair{QPoint(562, 198), c.id}, std::pair{QPoint(562, 262), c.pin}}) {
      Click(box);
      Key("ctrl+a");
      Key("BackSpace");
      app->Tool({"xdotool", "type", "--delay", "10", text});
    }
    Key("Return");
    ASSERT_TRUE(PumpUntil([&] { return g_viewerStatus.text == Utf8ToWide(c.status); }, 5000))
        << c.id << " / " << c.pin << ": " << WideToUtf8(g_viewerStatus.text.c_str());
    EXPECT_FALSE(ViewerAttemptInProgress()) << "nothing was sent for " << c.id;
    EXPECT_TRUE(window->Button(kCmdConnect)->isEnabled());
    Snap(c.shot);
  }
  window->SetRemoteFields(u"123 456 789", u"424242");
  EndViewerSession(SessionOutcome::kHostLeft, SessionEndedBy::kPeer);
  PumpFor(100);
  EXPECT_TRUE(window->PinEdit()->text().isEmpty()) << "the used PIN is cleared";
  EXPECT_EQ(window->IdEdit()->text(), "123 456 789");
}

// Without a mouse: Tab reaches every button after the fields, the focus shows, and Space or Enter
// presses the button that has it.
TEST_F(MainWindowTest, EveryButtonWorksFromTheKeyboard) {
  g_hostNolvetId = "987654321";
  g_hostPin = "246810";
  const test::RecordingUrlHandler browser("app_ui_main_window_keys");
  AppState::apiBaseUrl = "ws://127.0.0.1:9/signal";

  Click({562, 198});
  ASSERT_TRUE(PumpUntil([&] { return window->IdEdit()->hasFocus(); }));
  QStringList order{FocusedText()};
  for (int i = 0; i < 6; ++i) {
    Key("Tab");
    order << FocusedText();
  }
  // Disconnect is disabled and Accept and Decline hidden: Tab passes them by.
  EXPECT_EQ(order.join(", ").toStdString(),
            "ID, PIN, Send anonymous quality data, Connect to Desktop, Copy Invitation, Details, ID");

  // Copy Invitation with Space, its focus ring on the screen.
  for (int i = 0; i < 4; ++i) Key("Tab");
  ASSERT_EQ(FocusedText(), "Copy Invitation");
  const QImage focused = Snap("15_copy_invitation_focused.png");
  const QImage button = Crop(test::GrabScreen(), window->Button(kCmdCopyInvitation)->geometry());
  const auto indigo = [](QRgb c) { return qBlue(c) > 180 && qRed(c) < 140 && qGreen(c) < 130; };
  EXPECT_GT(CountPixels(button, indigo), button.width()) << "a visible focus ring";
  Key("space");
  ASSERT_TRUE(PumpUntil([&] { return window->Button(kCmdCopyInvitation)->text() == "Copied!"; }));
  EXPECT_EQ(app->Tool({"xclip", "-o", "-selection", "clipboard"}).out,
            "Quennix Remote Access\nNolvet ID: 987 654 321\nPIN: 246810");

  // Details with Enter opens the privacy page.
  Key("Tab");
  ASSERT_EQ(FocusedText(), "Details");
  Key("Return");
  ASSERT_TRUE(PumpUntil([&] { return browser.Opened() == "http://127.0.0.1:9/privacy"; })) << browser.Opened();

  // A request waits: Decline with Enter, then Accept with Space.
  for (const char* key : {"Return", "space"}) {
    g_approvalPending = true;
    g_approvalSecondsLeft = 30;
    window->ShowApprovalButtons(true);
    window->Repaint();
    PumpFor(100);
    window->ConsentBox()->setFocus(Qt::TabFocusReason);
    Key("Tab");
    Key("Tab");
    if (std::string(key) == "Return") {
      ASSERT_EQ(FocusedText(), "Accept Connection");
      Snap("16_accept_focused.png");
      Key("Tab");
      ASSERT_EQ(FocusedText(), "Decline");
      Snap("17_decline_focused.png");
    } else {
      ASSERT_EQ(FocusedText(), "Accept Connection");
    }
    Key(key);
    ASSERT_TRUE(PumpUntil([&] { return !g_approvalPending; })) << key;
  }
  // Decline ran the decline action; Accept found no prepared session and failed the session.
  ASSERT_TRUE(PumpUntil([&] { return g_hostStatus.text == u"Session failed. Ready."; }));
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
