// The windows of two real quennix processes, driven as a user drives them: the host on this test's
// display (where a small target window of the test stands for the host's applications), the
// viewer on a second display. Typing and clicking in the viewer's window change the host's
// display, and the viewer's window then shows the change; the host's pointer shape shows on the
// viewer's window; a key held in the viewer's window is let go on the host when the window loses
// the focus.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <regex>

#include "app/quennix_process.h"
#include "support/local_signaling_server.h"
#include "support/qt_test_app.h"
#include "support/x_screen_grab.h"
#include "support/xvfb_display.h"

namespace quennix::test {
namespace {

// Design points of the main window at scale 1 (its client area is 760 x 470 at 96 DPI).
constexpr QPoint kCopy{132, 310}, kAccept{116, 310}, kDecline{280, 310}, kIdBox{562, 198}, kPinBox{562, 262},
    kConnect{562, 310};
constexpr uint32_t kTargetColour = 0xFF20A040;  // the target window's background
constexpr QRect kTargetRect{820, 80, 400, 240};

std::string Out(const std::string& file) { return TestOutputDir("app_ui_e2e") + "/" + file; }

void Save(const ScreenGrab& grab, const std::string& file) {
  QImage image(reinterpret_cast<const uchar*>(grab.pixels.data()), grab.width, grab.height, grab.width * 4,
               QImage::Format_RGB32);
  image.save(QString::fromStdString(Out(file)));
}

// A tool on another display; our own event loop keeps running meanwhile.
XToolResult On(const std::string& display, const std::vector<std::string>& args) {
  return RunXTool(display, args, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 2); });
}

QPoint MainWindowOrigin(const std::string& display) {
  const XToolResult r = On(display, {"xdotool", "search", "--onlyvisible", "--name", "^Quennix$",
                                     "getwindowgeometry", "--shell"});
  std::smatch m;
  const std::regex x("X=(-?\\d+)"), y("Y=(-?\\d+)");
  QPoint at(-10000, -10000);
  if (std::regex_search(r.out, m, x)) at.setX(std::stoi(m[1]));
  if (std::regex_search(r.out, m, y)) at.setY(std::stoi(m[1]));
  return at;
}

bool ClickMain(const std::string& display, QPoint design) {
  const QPoint origin = MainWindowOrigin(display);
  if (origin.x() < -1000) return false;
  const QPoint at = origin + design;
  return On(display, {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"})
             .exitCode == 0;
}

void TypeInto(const std::string& display, QPoint box, const std::string& text) {
  ClickMain(display, box);
  On(display, {"xdotool", "key", "ctrl+a", "BackSpace"});
  On(display, {"xdotool", "type", "--delay", "15", text});
}

bool WaitFor(const std::function<bool()>& done, int boundMs = 30000) { return PumpUntil(done, boundMs); }

bool SameRegion(const ScreenGrab& a, const ScreenGrab& b, const QRect& r) {
  if (!a.ok() || !b.ok()) return false;
  for (int y = r.top(); y <= r.bottom(); y += 2) {
    for (int x = r.left(); x <= r.right(); x += 2) {
      if (a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

// The host's "application": a field to type into and a button to click, with its own pointer shape.
struct TargetWindow {
  QWidget window;
  QLineEdit* field = nullptr;
  QPushButton* button = nullptr;
  int clicks = 0;
  TargetWindow() {
    window.setStyleSheet(QStringLiteral("QWidget { background: #20A040; } QLineEdit { background: white; "
                                        "font-size: 28px; } QPushButton { background: #F0C020; font-size: 20px; }"));
    field = new QLineEdit(&window);
    field->setGeometry(20, 20, 360, 60);
    button = new QPushButton(QStringLiteral("Press"), &window);
    button->setGeometry(20, 120, 160, 80);
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    QImage shape(24, 20, QImage::Format_ARGB32);
    shape.fill(QColor(200, 0, 200));
    window.setCursor(QCursor(QPixmap::fromImage(shape), 3, 5));
    window.setGeometry(kTargetRect);
    window.show();
  }
};

// Registered: Copy Invitation puts the ID and PIN on the host's clipboard.
bool ReadInvitation(const std::string& hostDisplay, std::string& id, std::string& pin) {
  return WaitFor([&] {
    ClickMain(hostDisplay, kCopy);
    const std::string text = On(hostDisplay, {"xclip", "-o", "-selection", "clipboard"}).out;
    std::smatch m;
    static const std::regex invitation("^Quennix Remote Access\nNolvet ID: (\\d{3}) (\\d{3}) (\\d{3})\nPIN: (\\d+)$");
    if (!std::regex_match(text, m, invitation)) return false;
    id = m[1].str() + m[2].str() + m[3].str();
    pin = m[4];
    return true;
  });
}

TEST(WindowsEndToEnd, ViewerWindowCarriesMouseAndKeyboardToTheHostAndShowsTheResult) {
  // Both screens 1280 x 720, the remote-session window's first size: the viewer's window shows the
  // host's desktop at 1:1 in the same place.
  QtTestApp& app = QtTestApp::Get(1280, 720);
  ASSERT_TRUE(app.ok());
  const std::string hostDisplay = app.display();
  LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  XvfbDisplay viewerX(1280, 720);
  ASSERT_TRUE(viewerX.ok());
  XToolProcess trayer(hostDisplay, {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                    "--width", "120", "--height", "32", "--SetDockType", "false"});
  TargetWindow target;
  ASSERT_TRUE(WaitFor([&] { return target.window.windowHandle() && target.window.windowHandle()->isExposed(); }));

  QuennixProcess viewer({viewerX.name(), server.WebSocketUrl(), {}, {}});
  ASSERT_TRUE(WaitFor([&] { return MainWindowOrigin(viewerX.name()).x() > -1000; }));
  ASSERT_TRUE(WaitFor([&] {  // painted: the white between the cards
    const QPoint at = MainWindowOrigin(viewerX.name()) + QPoint(380, 200);
    const ScreenGrab grab = GrabXScreen(viewerX.name());
    return grab.ok() && grab.At(at.x(), at.y()) == 0xFFFFFFFFu;
  }));
  Save(GrabXScreen(viewerX.name()), "1_idle.png");
  QuennixProcess host({hostDisplay, server.WebSocketUrl(), {}, {}});

  // Registered: Copy Invitation puts the ID and PIN on the host's clipboard.
  std::string id, pin;
  ASSERT_TRUE(ReadInvitation(hostDisplay, id, pin));
  Save(GrabXScreen(hostDisplay), "2_registered_host.png");

  // A wrong PIN: the viewer's status line shows the error.
  TypeInto(viewerX.name(), kIdBox, id.substr(0, 3) + " " + id.substr(3));
  TypeInto(viewerX.name(), kPinBox, "000000");
  On(viewerX.name(), {"xdotool", "key", "Return"});
  ASSERT_TRUE(viewer.WaitForOutput("Viewer signaling error"));
  WaitFor([] { return false; }, 500);
  Save(GrabXScreen(viewerX.name()), "3_error_viewer.png");

  // The right PIN: the host's user is asked; Decline, then Accept, by click.
  TypeInto(viewerX.name(), kPinBox, pin);
  ClickMain(viewerX.name(), kConnect);
  Save(GrabXScreen(viewerX.name()), "4_connecting_viewer.png");
  ASSERT_TRUE(host.WaitForOutput("Displaying approval prompt"));
  WaitFor([] { return false; }, 300);
  Save(GrabXScreen(hostDisplay), "5_request_waiting_host.png");
  ASSERT_TRUE(ClickMain(hostDisplay, kDecline));
  ASSERT_TRUE(host.WaitForOutput("User declined connection request."));
  // The viewer hears of it by the reject, or first by the host's closing peer connection.
  ASSERT_TRUE(WaitFor([&] {
    return viewer.CountOutput("Connection declined by host") + viewer.CountOutput("Viewer session state: Closed") > 0;
  })) << viewer.Output();
  WaitFor([] { return false; }, 300);
  Save(GrabXScreen(viewerX.name()), "6_declined_viewer.png");
  // Connect again once the viewer is ready for it (its Connect button is enabled again).
  ASSERT_TRUE(WaitFor([&] {
    return viewer.CountOutput("Viewer status (3): Declined: ") + viewer.CountOutput("Disconnected. Ready to connect.") > 0;
  }));
  // A viewer that left first makes the host register again, with a new ID and PIN.
  WaitFor([] { return false; }, 300);
  ASSERT_TRUE(ReadInvitation(hostDisplay, id, pin));
  TypeInto(viewerX.name(), kIdBox, id);
  TypeInto(viewerX.name(), kPinBox, pin);
  ClickMain(viewerX.name(), kConnect);
  ASSERT_TRUE(host.WaitForOutput("Displaying approval prompt", 2)) << viewer.Output();
  ASSERT_TRUE(ClickMain(hostDisplay, kAccept));
  ASSERT_TRUE(host.WaitForOutput("Host session active"));

  // Sharing: the host's main window gives way to the tray icon; the viewer's window shows the
  // host's desktop at 1:1.
  const bool shown =
      WaitFor([&] { return SameRegion(GrabXScreen(hostDisplay), GrabXScreen(viewerX.name()), kTargetRect); });
  if (!shown) {
    Save(GrabXScreen(hostDisplay), "failed_host.png");
    Save(GrabXScreen(viewerX.name()), "failed_viewer.png");
  }
  ASSERT_TRUE(shown) << "the viewer's window shows the host's target window\n" << viewer.Output();
  Save(GrabXScreen(hostDisplay), "7_sharing_host.png");
  Save(GrabXScreen(viewerX.name()), "8_connected_viewer.png");

  // Clicking and typing in the viewer's window reach the host's application...
  const QPoint button = kTargetRect.topLeft() + QPoint(100, 160), field = kTargetRect.topLeft() + QPoint(200, 50);
  On(viewerX.name(), {"xdotool", "mousemove", std::to_string(button.x()), std::to_string(button.y()), "click", "1"});
  ASSERT_TRUE(WaitFor([&] { return target.clicks == 1; })) << "a click in the viewer's window";
  target.window.activateWindow();
  target.field->setFocus();
  On(viewerX.name(), {"xdotool", "mousemove", std::to_string(field.x()), std::to_string(field.y()), "click", "1"});
  On(viewerX.name(), {"xdotool", "type", "--delay", "30", "hello"});
  ASSERT_TRUE(WaitFor([&] { return target.field->text() == "hello"; })) << target.field->text().toStdString();
  // ... and the viewer's window shows the typed text.
  ASSERT_TRUE(WaitFor([&] { return SameRegion(GrabXScreen(hostDisplay), GrabXScreen(viewerX.name()), kTargetRect); }));
  Save(GrabXScreen(viewerX.name()), "9_typed_viewer.png");

  // The host's pointer shape over its application is the viewer's pointer over the window.
  const QPoint plain = kTargetRect.topLeft() + QPoint(300, 200);  // the target's own shape, no child's
  On(viewerX.name(), {"xdotool", "mousemove", std::to_string(plain.x()), std::to_string(plain.y())});
  ASSERT_TRUE(WaitFor([&] {
    const PointerLook look = ReadPointerLook(viewerX.name());
    return look.width == 24 && look.height == 20 && look.xhot == 3 && look.yhot == 5 &&
           (look.pixels[30] & 0xFFFFFF) == 0xC800C8;
  })) << "the remote shape on the viewer's window";

  // A held key is let go on the host when the viewer's window loses the focus.
  constexpr int kShiftL = 50;
  On(viewerX.name(), {"xdotool", "keydown", "shift"});
  ASSERT_TRUE(WaitFor([&] { return KeyIsDown(hostDisplay, kShiftL); }));
  DropFocus(viewerX.name());
  ASSERT_TRUE(WaitFor([&] { return !KeyIsDown(hostDisplay, kShiftL); })) << "released on the host";
  EXPECT_TRUE(KeyIsDown(viewerX.name(), kShiftL)) << "still held on the viewer's keyboard";
  On(viewerX.name(), {"xdotool", "keyup", "shift"});

  // The disconnect chord ends the session after its question and never reaches the host: the
  // host's field keeps its text (Ctrl+Z there would undo it).
  const std::string remoteWindow =
      On(viewerX.name(), {"xdotool", "search", "--onlyvisible", "--name", "^Quennix Remote Session"}).out;
  ASSERT_FALSE(remoteWindow.empty());
  On(viewerX.name(), {"xdotool", "windowfocus", remoteWindow.substr(0, remoteWindow.find('\n'))});
  WaitFor([] { return false; }, 200);
  const size_t endsBefore = viewer.CountOutput("Disconnected. Ready to connect.");
  On(viewerX.name(), {"xdotool", "key", "ctrl+z"});
  WaitFor([] { return false; }, 600);
  Save(GrabXScreen(viewerX.name()), "10_disconnect_question_viewer.png");
  On(viewerX.name(), {"xdotool", "key", "Return"});
  ASSERT_TRUE(viewer.WaitForOutput("Disconnected. Ready to connect.", endsBefore + 1)) << viewer.Output();
  ASSERT_TRUE(host.WaitForOutput("Viewer disconnected. Re-registering..."));
  EXPECT_EQ(target.field->text(), "hello");
  WaitFor([] { return false; }, 300);
  Save(GrabXScreen(viewerX.name()), "11_ended_viewer.png");
  Save(GrabXScreen(hostDisplay), "12_ended_host.png");
}

}  // namespace
}  // namespace quennix::test
