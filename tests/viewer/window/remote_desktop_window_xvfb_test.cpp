// The remote-session window as a user meets it: a real X server, xdotool's pointer and keys, and
// the X server read back (XFixes for the pointer's look, a second client for the keyboard grab).
#include "viewer/window/remote_desktop_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/qt_test_app.h"
#include "viewer/window/stats_title.h"

// Last: Xlib's macros (None, Bool, Status) collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace quennix {
namespace {

using test::PumpFor;
using test::PumpUntil;
using test::QtTestApp;

// What the window sent to the host, in order.
struct RecordingSessionForTest {
  std::vector<InputEvent> events;
  std::vector<RemotePoint> moves;
  bool exists = true;

  RemoteInputChannel Channel() {
    return {[this] { return exists; },
            [this](const InputEvent& e) {
              events.push_back(e);
              return true;
            },
            [this](int32_t x, int32_t y) {
              moves.push_back({x, y});
              return true;
            }};
  }
  std::vector<InputEvent> Keys(InputEventType kind, uint16_t scanCode) const {
    std::vector<InputEvent> out;
    for (const auto& e : events) {
      if (e.kind == kind && e.scanCode == scanCode) out.push_back(e);
    }
    return out;
  }
  bool AnyKeyWithVirtualKey(uint16_t vk) const {
    for (const auto& e : events) {
      if ((e.kind == InputEventType::KeyDown || e.kind == InputEventType::KeyUp) && e.virtualKey == vk) return true;
    }
    return false;
  }
};

class RemoteDesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = &QtTestApp::Get();
    ASSERT_TRUE(app->ok());
  }
  std::unique_ptr<RemoteDesktopWindow> Open(int x, int y, int w, int h) {
    RemoteDesktopWindow::Hooks hooks;
    hooks.channel = session.Channel();
    hooks.desktopSize = [this] { return desktop; };
    hooks.onDisconnect = [this] { ++disconnects; };
    auto window = std::make_unique<RemoteDesktopWindow>(std::move(hooks));
    window->setGeometry(x, y, w, h);
    window->show();
    window->requestActivate();
    EXPECT_TRUE(PumpUntil([&] { return window->isExposed() && window->isActive(); }));
    PumpFor(100);
    return window;
  }
  void Tool(const std::vector<std::string>& args) { EXPECT_EQ(app->Tool(args).exitCode, 0) << args[1]; }
  RemotePoint MoveTo(int x, int y) {
    const size_t before = session.moves.size();
    Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    EXPECT_TRUE(PumpUntil([&] { return session.moves.size() > before; }));
    return session.moves.empty() ? RemotePoint{-1, -1} : session.moves.back();
  }

  QtTestApp* app = nullptr;
  RecordingSessionForTest session;
  RemoteSize desktop{640, 360};
  int disconnects = 0;
};

TEST_F(RemoteDesktopWindowTest, PointerCornersMapToTheDesktopCornersAtOneToOneAndLetterboxed) {
  auto window = Open(100, 100, 640, 360);
  EXPECT_EQ(MoveTo(100, 100), (RemotePoint{0, 0}));
  EXPECT_EQ(MoveTo(100 + 639, 100 + 359), (RemotePoint{639, 359}));
  Tool({"xdotool", "click", "1"});
  ASSERT_TRUE(PumpUntil([&] { return session.events.size() >= 2; }));
  EXPECT_EQ(session.events[0].kind, InputEventType::ButtonDown);
  EXPECT_EQ(session.events[1].kind, InputEventType::ButtonUp);
  EXPECT_EQ(session.events[1].x, 639);
  EXPECT_EQ(session.events[1].y, 359);

  // Wider than the picture: bars of 180 pixels left and right; each bar clamps to its edge.
  window->resize(1000, 360);
  ASSERT_TRUE(PumpUntil([&] { return window->width() == 1000; }));
  PumpFor(100);
  EXPECT_EQ(MoveTo(100 + 180, 100), (RemotePoint{0, 0}));
  EXPECT_EQ(MoveTo(100 + 180 + 639, 100 + 359), (RemotePoint{639, 359}));
  EXPECT_EQ(MoveTo(100 + 5, 150), (RemotePoint{0, 50}));
  EXPECT_EQ(MoveTo(100 + 995, 150), (RemotePoint{639, 50}));
  // Twice the remote size in both directions.
  window->setGeometry(0, 0, 1280, 720);
  ASSERT_TRUE(PumpUntil([&] { return window->width() == 1280 && window->x() == 0; }));
  PumpFor(100);
  EXPECT_EQ(MoveTo(1, 1), (RemotePoint{0, 0}));
  EXPECT_EQ(MoveTo(1279, 719), (RemotePoint{639, 359}));
}

TEST_F(RemoteDesktopWindowTest, HeldKeyRepeatsItsDownAndSendsOneUp) {
  auto window = Open(0, 0, 640, 360);
  Tool({"xdotool", "keydown", "a"});
  ASSERT_TRUE(PumpUntil([&] { return session.Keys(InputEventType::KeyDown, 0x1E).size() >= 3; }, 10000))
      << "auto-repeat of a held key";
  Tool({"xdotool", "keyup", "a"});
  ASSERT_TRUE(PumpUntil([&] { return !session.Keys(InputEventType::KeyUp, 0x1E).empty(); }));
  PumpFor(300);
  EXPECT_EQ(session.Keys(InputEventType::KeyUp, 0x1E).size(), 1u);
  EXPECT_EQ(session.Keys(InputEventType::KeyDown, 0x1E)[0].virtualKey, 'A');
  // An extended key keeps its bit: the right Control key is 0x1D extended.
  // (xdotool may add the left one as the modifier it needs; only the right one is extended.)
  Tool({"xdotool", "key", "Control_R"});
  auto extendedUp = [&] {
    for (const auto& e : session.Keys(InputEventType::KeyUp, 0x1D)) {
      if (e.flags == InputEvent::kExtendedKey && e.virtualKey == 0x11) return true;
    }
    return false;
  };
  EXPECT_TRUE(PumpUntil(extendedUp));
}

TEST_F(RemoteDesktopWindowTest, FocusGrabsTheKeyboardAndItsLossReleasesHeldKeys) {
  auto window = Open(0, 0, 640, 360);
  Display* other = XOpenDisplay(app->display().c_str());
  ASSERT_NE(other, nullptr);
  auto tryGrab = [&] {
    const int r = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (r == GrabSuccess) XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    return r;
  };
  EXPECT_EQ(tryGrab(), AlreadyGrabbed) << "the focused window holds the keyboard";

  Tool({"xdotool", "keydown", "shift"});
  Tool({"xdotool", "keydown", "b"});
  ASSERT_TRUE(PumpUntil([&] { return !session.Keys(InputEventType::KeyDown, 0x30).empty(); }));
  QWindow elsewhere;
  elsewhere.setGeometry(700, 400, 200, 200);
  elsewhere.show();
  elsewhere.requestActivate();
  ASSERT_TRUE(PumpUntil([&] { return !session.Keys(InputEventType::KeyUp, 0x2A).empty(); }));
  EXPECT_EQ(session.Keys(InputEventType::KeyUp, 0x30).size(), 1u);
  EXPECT_EQ(window->Input().HeldInputsReleased(), 2u);
  EXPECT_EQ(tryGrab(), GrabSuccess) << "the grab ends with the focus";
  // The keys' own ups arrive later, at the other window: nothing more reaches the host.
  Tool({"xdotool", "keyup", "b"});
  Tool({"xdotool", "keyup", "shift"});
  PumpFor(200);
  EXPECT_EQ(session.Keys(InputEventType::KeyUp, 0x2A).size(), 1u);
  XCloseDisplay(other);
}

// Answers the next message box with a key once it is up and has the focus, and keeps a picture of
// it. A box the key did not reach is closed after a bound, so the test fails instead of hanging.
void AnswerMessageBox(QtTestApp* app, const std::string& key, const std::string& png, QString* text) {
  QTimer::singleShot(25000, [] {  // the bound, whatever happened
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
  });
  // Polled without a loop of its own: the box runs its own loop once it is shown, and a wait
  // started before it would sit under that loop until the box is gone.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [=] {
    QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || QApplication::activeWindow() != box) return;
    poll->stop();
    poll->deleteLater();
    *text = box->text() + "\n" + box->informativeText();
    PumpFor(300);
    if (!png.empty()) test::GrabScreen().save(QString::fromStdString(png));
    QPointer<QMessageBox> guard(box);
    app->Tool({"xdotool", "key", key});
    if (!PumpUntil([&] { return guard.isNull() || !guard->isVisible(); }, 20000) && guard) guard->reject();
  });
  poll->start(20);
}

TEST_F(RemoteDesktopWindowTest, ChordsActLocallyAndSendNothingToTheHost) {
  auto window = Open(0, 0, 640, 360);
  window->StartStatsTitleTimer();
  Tool({"xdotool", "key", "ctrl+alt+shift+s"});
  ASSERT_TRUE(PumpUntil([&] { return window->title().startsWith("Quennix | RTT "); }, 10000)) << "stats title";
  EXPECT_TRUE(window->title().endsWith(" ms | mode tiles"));
  Tool({"xdotool", "key", "ctrl+alt+shift+s"});
  ASSERT_TRUE(PumpUntil([&] { return window->title() == QString::fromUtf8(kRemoteTitleConnected); }));
  PumpFor(1200);  // a tick later the title stays plain
  EXPECT_EQ(window->title(), QString::fromUtf8(kRemoteTitleConnected));

  // The disconnect chord asks; No stays, Yes leaves. The question says how to move the chord.
  QString text;
  const std::string png = test::TestOutputDir("viewer_window") + "/disconnect_question.png";
  AnswerMessageBox(app, "Escape", png, &text);
  Tool({"xdotool", "key", "ctrl+z"});
  ASSERT_TRUE(PumpUntil([&] { return !text.isEmpty() && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_TRUE(text.startsWith("Disconnect from remote desktop?"));
  EXPECT_TRUE(text.contains("QUENNIX_DISCONNECT_CHORD=ctrl+alt+shift+q")) << text.toStdString();
  PumpFor(200);
  EXPECT_EQ(disconnects, 0);
  window->requestActivate();
  ASSERT_TRUE(PumpUntil([&] { return window->isActive(); }));
  text.clear();
  AnswerMessageBox(app, "Return", "", &text);
  Tool({"xdotool", "key", "ctrl+z"});
  ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));

  EXPECT_FALSE(session.AnyKeyWithVirtualKey('S'));
  EXPECT_FALSE(session.AnyKeyWithVirtualKey('Z'));
  // The chords' modifiers went as ordinary keys and were released.
  EXPECT_FALSE(session.Keys(InputEventType::KeyDown, 0x1D).empty());
  EXPECT_EQ(session.Keys(InputEventType::KeyDown, 0x1D).size(), session.Keys(InputEventType::KeyUp, 0x1D).size());

  // The close button asks too.
  text.clear();
  AnswerMessageBox(app, "Return", "", &text);
  window->close();
  ASSERT_TRUE(PumpUntil([&] { return disconnects == 2; }));
  EXPECT_EQ(text.left(33), QString("Disconnect and return to Quennix?"));
  EXPECT_TRUE(window->isVisible());
}

// A 24 x 20 shape (the bare server's own cursor is 16 x 16): magenta with a white 4 x 4 corner.
std::vector<uint8_t> Shape() {
  std::vector<uint8_t> bgra(24 * 20 * 4);
  for (int i = 0; i < 24 * 20; ++i) {
    const bool corner = i % 24 < 4 && i / 24 < 4;
    bgra[i * 4 + 0] = corner ? 255 : 200, bgra[i * 4 + 1] = corner ? 255 : 0, bgra[i * 4 + 2] = corner ? 255 : 200;
    bgra[i * 4 + 3] = 255;
  }
  return bgra;
}

struct XCursorSeen {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  unsigned long firstPixel = 0, lastPixel = 0;
};

bool IsRemoteShape(const XCursorSeen& seen) {
  return seen.width == 24 && seen.height == 20 && (seen.lastPixel & 0xFFFFFFFF) == 0xFFC800C8u;
}

XCursorSeen ReadCursor(Display* d) {
  XCursorSeen seen;
  if (XFixesCursorImage* image = XFixesGetCursorImage(d)) {
    seen = {image->width, image->height, image->xhot, image->yhot, image->pixels[0],
            image->pixels[image->width * image->height - 1]};
    XFree(image);
  }
  return seen;
}

TEST_F(RemoteDesktopWindowTest, RemoteShapeBecomesThePointerOverTheWindowAndANewSessionForgetsIt) {
  auto window = Open(0, 0, 640, 360);
  MoveTo(200, 200);
  Display* d = XOpenDisplay(app->display().c_str());
  ASSERT_NE(d, nullptr);
  CursorUpdatePacket packet;
  packet.visible = 1;
  packet.shapeId = 7;
  packet.width = 24;
  packet.height = 20;
  packet.pitch = 96;
  packet.shapeType = CursorUpdatePacket::kColor;
  packet.hotX = 40;  // outside the shape: clamped to its last column
  packet.hotY = 2;
  std::thread([&] { window->Cursor().HandleCursorUpdate(packet, Shape()); }).join();  // a session thread
  ASSERT_TRUE(PumpUntil([&] { return IsRemoteShape(ReadCursor(d)); }));
  XCursorSeen seen = ReadCursor(d);
  EXPECT_EQ(seen.height, 20);
  EXPECT_EQ(seen.xhot, 23);
  EXPECT_EQ(seen.yhot, 2);
  EXPECT_EQ(seen.firstPixel & 0xFFFFFFFF, 0xFFFFFFFFu);
  EXPECT_EQ(seen.lastPixel & 0xFFFFFFFF, 0xFFC800C8u);

  // Hidden remote cursor: no pointer over the window.
  packet.visible = 0;
  std::thread([&] { window->Cursor().HandleCursorUpdate(packet, {}); }).join();
  ASSERT_TRUE(PumpUntil([&] { return !IsRemoteShape(ReadCursor(d)); }));

  // An update of the ending session still on its way when the next session starts is dropped, and
  // the next session's id 7 without bytes (its shape is not known yet) shows no stale shape.
  packet.visible = 1;
  std::thread([&] { window->Cursor().HandleCursorUpdate(packet, Shape()); }).join();
  window->Cursor().Reset();
  PumpFor(300);
  std::thread([&] { window->Cursor().HandleCursorUpdate(packet, {}); }).join();
  PumpFor(300);
  EXPECT_EQ(window->Cursor().Cache().Size(), 0u);
  EXPECT_FALSE(IsRemoteShape(ReadCursor(d)));

  // Without an end in between (an attempt that failed before its session closed): the first update
  // of the next session finds an empty cache too.
  std::thread([&] { window->Cursor().HandleCursorUpdate(packet, Shape(), /*session=*/1); }).join();
  ASSERT_TRUE(PumpUntil([&] { return IsRemoteShape(ReadCursor(d)); }));
  std::thread([&] { window->Cursor().HandleCursorUpdate(packet, {}, /*session=*/2); }).join();
  ASSERT_TRUE(PumpUntil([&] { return !IsRemoteShape(ReadCursor(d)); }));
  EXPECT_EQ(window->Cursor().Cache().Size(), 0u);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace quennix
