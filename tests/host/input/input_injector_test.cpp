// The injector's decisions, observed as the exact records it hands to the platform. The X server
// cannot show flags such as KEYEVENTF_SCANCODE, so a recorder stands in for the send call here;
// the Xvfb tests check what the records become.
#include "host/input/input_injector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/input/text_keystroke.h"

namespace quennix {
namespace {

struct FakeSendInput {
  std::vector<std::vector<InputRecord>> calls;
  SendInputFn Fn() {
    return [this](std::span<const InputRecord> records) {
      calls.emplace_back(records.begin(), records.end());
      return static_cast<uint32_t>(records.size());
    };
  }
};

InputEvent Event(InputEventType kind, int32_t x = 0, int32_t y = 0) {
  InputEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  return e;
}

InputEvent Key(InputEventType kind, uint16_t vk, uint16_t scan, bool extended = false) {
  InputEvent e = Event(kind);
  e.virtualKey = vk;
  e.scanCode = scan;
  e.flags = extended ? InputEvent::kExtendedKey : 0;
  return e;
}

TEST(InputInjector, NormalisesCoordinatesAcrossTheBounds) {
  struct Case {
    uint32_t width, height;
    int32_t x;
    int32_t expected;
  };
  const Case cases[] = {
      {1920, 1080, 960, 32767}, {1920, 1080, 1919, 65500},       {1920, 1080, 1920, 65535},
      {1920, 1080, -5, 0},      {1920, 1080, 5000, 65535},       {1920, 1080, 0, 0},
      {0, 0, 960, 32767},       {3840, 2160, 1920, 32767},       {1, 1, 1, 65535},
      {1920, 1080, INT32_MAX, 65535}, {1920, 1080, INT32_MIN, 0},
  };
  for (const auto& c : cases) {
    FakeSendInput fake;
    InputInjector injector(fake.Fn());
    injector.Initialize(c.width, c.height);
    EXPECT_EQ(injector.NormalizeX(c.x), c.expected) << c.width << " " << c.x;
  }
  FakeSendInput fake;
  InputInjector injector(fake.Fn());  // 1920 x 1080 before Initialize
  EXPECT_EQ(injector.NormalizeY(540), 32767);
  EXPECT_EQ(injector.NormalizeY(1079), 65474);
}

TEST(InputInjector, MouseEventsCarryTheAbsolutePosition) {
  struct Case {
    InputEventType kind;
    uint8_t button;
    int16_t wheel;
    uint32_t flags;
    int32_t mouseData;
  };
  constexpr uint32_t kAbs = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  const Case cases[] = {
      {InputEventType::Move, 0, 0, kAbs, 0},
      {InputEventType::ButtonDown, 1, 0, kAbs | MOUSEEVENTF_LEFTDOWN, 0},
      {InputEventType::ButtonUp, 2, 0, kAbs | MOUSEEVENTF_RIGHTUP, 0},
      {InputEventType::ButtonDown, 3, 0, kAbs | MOUSEEVENTF_MIDDLEDOWN, 0},
      {InputEventType::Wheel, 0, -120, kAbs | MOUSEEVENTF_WHEEL, -120},
      {InputEventType::HorizontalWheel, 0, 240, kAbs | MOUSEEVENTF_HWHEEL, 240},
  };
  for (const auto& c : cases) {
    FakeSendInput fake;
    InputInjector injector(fake.Fn());
    InputEvent e = Event(c.kind, 960, 540);
    e.button = c.button;
    e.wheel = c.wheel;
    EXPECT_EQ(injector.InjectEvent(e), 1u);
    ASSERT_EQ(fake.calls.size(), 1u);
    ASSERT_EQ(fake.calls[0].size(), 1u);
    const InputRecord& r = fake.calls[0][0];
    EXPECT_EQ(r.kind, InputRecord::Kind::kMouse);
    EXPECT_EQ(r.dx, 32767);
    EXPECT_EQ(r.dy, 32767);
    EXPECT_EQ(r.flags, c.flags) << static_cast<int>(c.kind);
    EXPECT_EQ(r.mouseData, c.mouseData);
  }
  FakeSendInput fake;
  InputInjector injector(fake.Fn());
  EXPECT_EQ(injector.MoveMouseAbsolute(1919, -1), 1u);
  EXPECT_EQ(fake.calls[0][0].dx, 65500);
  EXPECT_EQ(fake.calls[0][0].dy, 0);
  EXPECT_EQ(fake.calls[0][0].flags, kAbs);
}

TEST(InputInjector, UnknownKindsAndButtonsSendNothing) {
  FakeSendInput fake;
  InputInjector injector(fake.Fn());
  InputEvent button4 = Event(InputEventType::ButtonDown, 10, 10);
  button4.button = 4;
  EXPECT_EQ(injector.InjectEvent(button4), 0u);
  button4.kind = InputEventType::ButtonUp;
  EXPECT_EQ(injector.InjectEvent(button4), 0u);
  for (const int kind : {0, 8, 200, 255}) injector.InjectEvent(Event(static_cast<InputEventType>(kind)));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(injector.HeldButtons().empty());
}

TEST(InputInjector, KeysGoByScanCodeWhenTheyHaveOne) {
  struct Case {
    uint16_t vk, scan;
    bool extended, down;
    uint16_t recordVk, recordScan;
    uint32_t flags;
  };
  const Case cases[] = {
      {65, 30, false, true, 0, 30, KEYEVENTF_SCANCODE},
      {65, 30, false, false, 0, 30, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP},
      {0x26, 0x48, true, true, 0, 0x48, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY},
      {65, 0, false, true, 65, 0, 0},
      {0x26, 0, true, false, 0x26, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP},
  };
  for (const auto& c : cases) {
    FakeSendInput fake;
    InputInjector injector(fake.Fn());
    injector.InjectEvent(Key(c.down ? InputEventType::KeyDown : InputEventType::KeyUp, c.vk, c.scan, c.extended));
    ASSERT_EQ(fake.calls.size(), 1u);
    const InputRecord& r = fake.calls[0][0];
    EXPECT_EQ(r.kind, InputRecord::Kind::kKeyboard);
    EXPECT_EQ(r.virtualKey, c.recordVk);
    EXPECT_EQ(r.scanCode, c.recordScan);
    EXPECT_EQ(r.flags, c.flags);
  }
}

TEST(InputInjector, HeldKeysAreKnownByScanCodeOrVirtualKey) {
  FakeSendInput fake;
  InputInjector injector(fake.Fn());
  // Two downs of one scan code, one up: nothing held, and nothing to release.
  injector.InjectEvent(Key(InputEventType::KeyDown, 0, 30));
  injector.InjectEvent(Key(InputEventType::KeyDown, 0, 30));
  injector.InjectEvent(Key(InputEventType::KeyUp, 0, 30));
  EXPECT_TRUE(injector.HeldKeys().empty());
  // The vk does not count when a scan code is given.
  injector.InjectEvent(Key(InputEventType::KeyDown, 65, 30));
  injector.InjectEvent(Key(InputEventType::KeyUp, 0, 30));
  EXPECT_TRUE(injector.HeldKeys().empty());
  // The extended bit does.
  injector.InjectEvent(Key(InputEventType::KeyDown, 0, 0x1D, true));
  injector.InjectEvent(Key(InputEventType::KeyUp, 0, 0x1D, false));
  EXPECT_EQ(injector.HeldKeys().size(), 1u);
  injector.InjectEvent(Key(InputEventType::KeyUp, 0, 0x1D, true));
  injector.InjectEvent(Key(InputEventType::KeyUp, 66, 0));  // never pressed: sent, nothing changes
  EXPECT_TRUE(injector.HeldKeys().empty());
  fake.calls.clear();
  injector.ReleaseAllHeld();
  EXPECT_TRUE(fake.calls.empty());
}

TEST(InputInjector, ReleaseAllHeldReleasesKeysInOrderThenButtonsWherever) {
  FakeSendInput fake;
  InputInjector injector(fake.Fn());
  injector.InjectEvent(Key(InputEventType::KeyDown, 91, 0));
  injector.InjectEvent(Key(InputEventType::KeyDown, 0, 29, true));
  InputEvent left = Event(InputEventType::ButtonDown, 100, 100);
  left.button = 1;
  injector.InjectEvent(left);
  InputEvent right = left;
  right.button = 2;
  injector.InjectEvent(right);
  right.kind = InputEventType::ButtonUp;
  injector.InjectEvent(right);
  fake.calls.clear();

  injector.ReleaseAllHeld();
  ASSERT_EQ(fake.calls.size(), 3u);  // one call per key and per button
  for (const auto& call : fake.calls) ASSERT_EQ(call.size(), 1u);
  // Ordered by vk first: the scan-code key (vk 0) comes before vk 91.
  EXPECT_EQ(fake.calls[0][0].scanCode, 29);
  EXPECT_EQ(fake.calls[0][0].virtualKey, 0);
  EXPECT_EQ(fake.calls[0][0].flags, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP);
  EXPECT_EQ(fake.calls[1][0].virtualKey, 91);
  EXPECT_EQ(fake.calls[1][0].flags, KEYEVENTF_KEYUP);
  EXPECT_EQ(fake.calls[2][0].kind, InputRecord::Kind::kMouse);
  EXPECT_EQ(fake.calls[2][0].flags, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(fake.calls[2][0].dx, 0);
  EXPECT_EQ(fake.calls[2][0].dy, 0);
  EXPECT_TRUE(injector.HeldKeys().empty());
  EXPECT_TRUE(injector.HeldButtons().empty());
  // It keeps working afterwards.
  injector.InjectEvent(left);
  EXPECT_EQ(injector.HeldButtons(), std::vector<uint8_t>{1});
}

TEST(TextKeystrokes, FollowTheTextRules) {
  struct Case {
    std::u16string text;
    std::vector<TextKeystroke> strokes;
  };
  const TextKeystroke enter{false, 28}, tab{false, 15};
  const Case cases[] = {
      {u"a\r\nb\t\a", {{true, 97}, enter, {true, 98}, tab}},
      {u"x\r", {{true, 'x'}, enter}},
      {u"\r\r\n", {enter, enter}},
      {u"\n\n", {enter, enter}},
      {u"\n\r", {enter, enter}},
      {u" ~\x7f\x1f\x0b\x0c\x01", {{true, 32}, {true, 126}}},
      {u"\u00e9\U0001F600", {{true, 0xE9}, {true, 0xD83D}, {true, 0xDE00}}},
      {std::u16string(1, char16_t{0xDC00}), {{true, 0xDC00}}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildTextKeystrokes(c.text), c.strokes);
}

TEST(InputInjector, TypedTextGoesInOneCallAndIsNotHeld) {
  FakeSendInput fake;
  InputInjector injector(fake.Fn());
  injector.TypeText(u"a\r\nb\t\a");
  ASSERT_EQ(fake.calls.size(), 1u);
  const auto& r = fake.calls[0];
  ASSERT_EQ(r.size(), 8u);
  const uint32_t u = KEYEVENTF_UNICODE, s = KEYEVENTF_SCANCODE, up = KEYEVENTF_KEYUP;
  const std::pair<uint16_t, uint32_t> expected[] = {{97, u}, {97, u | up}, {28, s}, {28, s | up},
                                                    {98, u}, {98, u | up}, {15, s}, {15, s | up}};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(r[i].kind, InputRecord::Kind::kKeyboard);
    EXPECT_EQ(r[i].virtualKey, 0);
    EXPECT_EQ(r[i].scanCode, expected[i].first) << i;
    EXPECT_EQ(r[i].flags, expected[i].second) << i;
  }
  EXPECT_TRUE(injector.HeldKeys().empty());
  injector.TypeText(u"\a\x01");  // nothing typeable: no call
  EXPECT_EQ(fake.calls.size(), 1u);
}

TEST(InputInjector, SendsFromSeveralThreadsOneAtATimeAndReleasesWhatStaysHeld) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  InputInjector injector([&](std::span<const InputRecord> r) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    inside.fetch_sub(1);
    return static_cast<uint32_t>(r.size());
  });
  std::vector<std::thread> threads;
  for (uint16_t t = 0; t < 4; ++t) {
    threads.emplace_back([&injector, t] {
      for (int i = 0; i < 500; ++i) {
        injector.InjectEvent(Key(InputEventType::KeyDown, 0, static_cast<uint16_t>(0x10 + t)));
        InputEvent move = Event(InputEventType::Move, i, i);
        injector.InjectEvent(move);
        injector.TypeText(u"x");
        if (i % 2 == 1) injector.InjectEvent(Key(InputEventType::KeyUp, 0, static_cast<uint16_t>(0x10 + t)));
      }
      // Every thread leaves its key down.
      injector.InjectEvent(Key(InputEventType::KeyDown, 0, static_cast<uint16_t>(0x10 + t)));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(injector.HeldKeys().size(), 4u);
  injector.ReleaseAllHeld();
  EXPECT_TRUE(injector.HeldKeys().empty());
}

}  // namespace
}  // namespace quennix
