// The injector end to end: InputEvents through XTest into a real X server, read back as the X
// events that reach a small window of the test's own.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "host/input/input_injector.h"
#include "platform/xlib_test_window.h"
#include "platform/xtest_input_sender.h"
#include "support/xvfb_display.h"

namespace quennix {
namespace {

constexpr int kWindowX = 900, kWindowY = 500;

class InputInjectionXvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    window_.emplace(xvfb_.name(), kWindowX, kWindowY, 200, 150);
    ASSERT_TRUE(window_->ok());
    sender_ = std::make_shared<XTestInputSender>(xvfb_.name());
    ASSERT_TRUE(sender_->ok());
    injector_.emplace([sender = sender_](std::span<const InputRecord> r) { return sender->Send(r); });
    injector_->Initialize(1920, 1080);
    injector_->MoveMouseAbsolute(950, 550);
    window_->Drain();
  }

  InputEvent Mouse(InputEventType kind, int32_t x, int32_t y, uint8_t button = 0, int16_t wheel = 0) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    e.wheel = wheel;
    return e;
  }
  InputEvent Key(bool down, uint16_t vk, uint16_t scan, bool extended = false) {
    InputEvent e;
    e.kind = down ? InputEventType::KeyDown : InputEventType::KeyUp;
    e.virtualKey = vk;
    e.scanCode = scan;
    e.flags = extended ? InputEvent::kExtendedKey : 0;
    return e;
  }

  std::pair<int, int> Pointer() {
    Window root, child;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    XQueryPointer(window_->display(), DefaultRootWindow(window_->display()), &root, &child, &rootX, &rootY, &winX,
                  &winY, &mask);
    return {rootX, rootY};
  }

  test::XvfbDisplay xvfb_;  // 1920 x 1080
  std::optional<test::XlibTestWindow> window_;
  std::shared_ptr<XTestInputSender> sender_;
  std::optional<InputInjector> injector_;
};

TEST_F(InputInjectionXvfbTest, EveryPixelSurvivesTheRoundTripThroughNormalisedCoordinates) {
  for (int x = 0; x < 1920; ++x) {
    injector_->MoveMouseAbsolute(x, 7);
    ASSERT_EQ(Pointer(), std::make_pair(x, 7));
  }
  for (int y = 0; y < 1080; ++y) {
    injector_->MoveMouseAbsolute(1919, y);
    ASSERT_EQ(Pointer(), std::make_pair(1919, y));
  }
  injector_->MoveMouseAbsolute(5000, -20);  // clamped to the screen
  EXPECT_EQ(Pointer(), std::make_pair(1919, 0));
}

TEST_F(InputInjectionXvfbTest, MovesClicksAndWheelArriveWhereThePointerIs) {
  window_->Drain();
  injector_->InjectEvent(Mouse(InputEventType::Move, 960, 540));
  auto motion = window_->Next(MotionNotify);
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->xmotion.x_root, 960);
  EXPECT_EQ(motion->xmotion.y_root, 540);
  EXPECT_EQ(motion->xmotion.x, 960 - kWindowX);

  struct Case {
    InputEvent event;
    int type;
    unsigned button;
  };
  const Case cases[] = {
      {Mouse(InputEventType::ButtonDown, 1000, 600, 1), ButtonPress, 1},
      {Mouse(InputEventType::ButtonUp, 1001, 601, 1), ButtonRelease, 1},
      {Mouse(InputEventType::ButtonDown, 1002, 602, 2), ButtonPress, 3},
      {Mouse(InputEventType::ButtonUp, 1003, 603, 2), ButtonRelease, 3},
      {Mouse(InputEventType::ButtonDown, 1004, 604, 3), ButtonPress, 2},
      {Mouse(InputEventType::ButtonUp, 1005, 605, 3), ButtonRelease, 2},
      {Mouse(InputEventType::Wheel, 1006, 606, 0, 120), ButtonPress, 4},
      {Mouse(InputEventType::Wheel, 1007, 607, 0, -120), ButtonPress, 5},
      {Mouse(InputEventType::HorizontalWheel, 1008, 608, 0, 120), ButtonPress, 7},
      {Mouse(InputEventType::HorizontalWheel, 1009, 609, 0, -120), ButtonPress, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.x);
    injector_->InjectEvent(c.event);
    auto event = window_->Next(c.type);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->xbutton.button, c.button);
    EXPECT_EQ(event->xbutton.x_root, c.event.x);  // the move comes first
    EXPECT_EQ(event->xbutton.y_root, c.event.y);
  }
  // Two notches are two clicks.
  window_->Drain();
  injector_->InjectEvent(Mouse(InputEventType::Wheel, 1010, 610, 0, -240));
  for (int i = 0; i < 2; ++i) {
    auto press = window_->Next(ButtonPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->xbutton.button, 5u);
  }
}

TEST_F(InputInjectionXvfbTest, KeysArriveByVirtualKeyOrScanCode) {
  struct Case {
    uint16_t vk, scan;
    bool extended;
    KeySym keysym;
  };
  const Case cases[] = {
      {'A', 0, false, XK_a},           {0, 0x1E, false, XK_a},           {0, 0x48, true, XK_Up},
      {0x26, 0, true, XK_Up},          {0x26, 0x48, true, XK_Up},        {0, 0x1C, false, XK_Return},
      {0x0D, 0, true, XK_KP_Enter},    {0x11, 0, true, XK_Control_R},    {0, 0x38, true, XK_Alt_R},
      {0xA1, 0, false, XK_Shift_R},    {0x70, 0, false, XK_F1},          {0, 0x53, true, XK_Delete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vk << " " << c.scan << " " << c.extended);
    injector_->InjectEvent(Key(true, c.vk, c.scan, c.extended));
    injector_->InjectEvent(Key(false, c.vk, c.scan, c.extended));
    auto press = window_->Next(KeyPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(window_->KeysymOf(*press), static_cast<unsigned long>(c.keysym));
    auto release = window_->Next(KeyRelease);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->xkey.keycode, press->xkey.keycode);
  }
  EXPECT_TRUE(injector_->HeldKeys().empty());
}

TEST_F(InputInjectionXvfbTest, AModifierChordReachesTheWindowAsModifierState) {
  injector_->InjectEvent(Key(true, 0x11, 0));     // Ctrl by virtual key
  injector_->InjectEvent(Key(true, 0, 0x2A));     // Shift by scan code
  injector_->InjectEvent(Key(true, 'T', 0x14));   // T
  injector_->InjectEvent(Key(false, 'T', 0x14));
  injector_->InjectEvent(Key(false, 0, 0x2A));
  injector_->InjectEvent(Key(false, 0x11, 0));
  std::vector<XEvent> presses;
  for (int i = 0; i < 3; ++i) {
    auto press = window_->Next(KeyPress);
    ASSERT_TRUE(press);
    presses.push_back(*press);
  }
  EXPECT_EQ(window_->KeysymOf(presses[0]), static_cast<unsigned long>(XK_Control_L));
  EXPECT_EQ(window_->KeysymOf(presses[1]), static_cast<unsigned long>(XK_Shift_L));
  EXPECT_EQ(window_->KeysymOf(presses[2]), static_cast<unsigned long>(XK_t));
  EXPECT_EQ(presses[2].xkey.state & (ControlMask | ShiftMask), static_cast<unsigned>(ControlMask | ShiftMask));
  char text[8];
  KeySym shifted = 0;
  XLookupString(&presses[2].xkey, text, sizeof text, &shifted, nullptr);
  EXPECT_EQ(shifted, static_cast<KeySym>(XK_T));
}

TEST_F(InputInjectionXvfbTest, TextArrivesAsItsCharactersThroughBorrowedKeycodes) {
  int minKeycode = 0, maxKeycode = 0;
  Display* d = window_->display();
  XDisplayKeycodes(d, &minKeycode, &maxKeycode);
  int perKeycode = 0;
  KeySym* before = XGetKeyboardMapping(d, minKeycode, maxKeycode - minKeycode + 1, &perKeycode);
  ASSERT_NE(before, nullptr);

  injector_->TypeText(u"aA\u00e9\u20ac\U0001F600\tb\r\n");
  const unsigned long expected[] = {'a', 'A', 0xE9, 0x10020AC, 0x101F600, XK_Tab, 'b', XK_Return};
  for (const unsigned long keysym : expected) {
    auto press = window_->Next(KeyPress);
    ASSERT_TRUE(press) << std::hex << keysym;
    EXPECT_EQ(window_->KeysymOf(*press), keysym);
    auto release = window_->Next(KeyRelease);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->xkey.keycode, press->xkey.keycode);
  }
  EXPECT_TRUE(injector_->HeldKeys().empty());

  // The borrowed keycodes are given back when the injection connection closes.
  injector_.reset();
  sender_.reset();
  XSync(d, False);
  int perAfter = 0;
  KeySym* after = XGetKeyboardMapping(d, minKeycode, maxKeycode - minKeycode + 1, &perAfter);
  ASSERT_NE(after, nullptr);
  for (int k = 0; k <= maxKeycode - minKeycode; ++k) {
    const bool wasEmpty = std::all_of(before + k * perKeycode, before + (k + 1) * perKeycode,
                                      [](KeySym s) { return s == NoSymbol; });
    const bool isEmpty =
        std::all_of(after + k * perAfter, after + (k + 1) * perAfter, [](KeySym s) { return s == NoSymbol; });
    EXPECT_EQ(isEmpty, wasEmpty) << "keycode " << k + minKeycode;
  }
  XFree(before);
  XFree(after);
}

TEST_F(InputInjectionXvfbTest, ReleaseAllHeldReleasesWhatWasHeld) {
  injector_->InjectEvent(Key(true, 0, 0x2A));          // Shift by scan code
  injector_->InjectEvent(Key(true, 0x26, 0, true));    // arrow up by virtual key
  injector_->InjectEvent(Mouse(InputEventType::ButtonDown, 1000, 560, 1));
  injector_->InjectEvent(Mouse(InputEventType::ButtonDown, 1000, 560, 3));
  window_->Drain();
  injector_->MoveMouseAbsolute(1050, 580);  // released wherever the pointer is now

  injector_->ReleaseAllHeld();
  std::vector<KeySym> keys;
  for (int i = 0; i < 2; ++i) {
    auto release = window_->Next(KeyRelease);
    ASSERT_TRUE(release);
    keys.push_back(window_->KeysymOf(*release));
  }
  EXPECT_EQ(keys, (std::vector<KeySym>{XK_Shift_L, XK_Up}));  // the scan-code key (vk 0) first
  std::vector<unsigned> buttons;
  for (int i = 0; i < 2; ++i) {
    auto release = window_->Next(ButtonRelease);
    ASSERT_TRUE(release);
    buttons.push_back(release->xbutton.button);
    EXPECT_EQ(release->xbutton.x_root, 1050);
  }
  EXPECT_EQ(buttons, (std::vector<unsigned>{1, 2}));  // left, then middle

  char keymap[32];
  XQueryKeymap(window_->display(), keymap);
  for (const char byte : keymap) EXPECT_EQ(byte, 0);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(window_->display(), DefaultRootWindow(window_->display()), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask), 0u);
}

}  // namespace
}  // namespace quennix
