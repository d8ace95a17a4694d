// The window's input bookkeeping in virtual time: what reaches the host for moves, buttons and keys.
#include "viewer/window/remote_input.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quennix {
namespace {

// Stands in for the viewer session's channels and the window's timers.
struct FakeSessionForTest {
  bool session = true;
  bool pointerOpen = true;
  uint64_t nowUs = 1'000'000;
  std::vector<std::string> sent;       // "P x,y" on pointer, "I kind ..." on input, with time in ms
  std::map<RemoteInput::Timer, uint64_t> timers;  // due time
  RemotePointerState pointer;
  RemoteInput input{RemoteInputChannel{[this] { return session; },
                                       [this](const InputEvent& e) {
                                         sent.push_back(Describe(e));
                                         return true;
                                       },
                                       [this](int32_t x, int32_t y) {
                                         if (!pointerOpen) return false;
                                         sent.push_back(At() + "P " + std::to_string(x) + "," + std::to_string(y));
                                         return true;
                                       }},
                    RemoteInput::Timers{[this](RemoteInput::Timer t, int ms) { timers[t] = nowUs + ms * 1000; },
                                        [this](RemoteInput::Timer t) { timers.erase(t); }},
                    pointer, [this] { return nowUs; }};

  std::string At() const { return std::to_string(nowUs / 1000 - 1000) + "ms "; }
  std::string Describe(const InputEvent& e) const {
    std::string s = At() + "I" + std::to_string(static_cast<int>(e.kind));
    if (e.kind == InputEventType::KeyDown || e.kind == InputEventType::KeyUp) {
      return s + " sc" + std::to_string(e.scanCode) + (e.flags ? "e" : "") + " vk" + std::to_string(e.virtualKey);
    }
    return s + " b" + std::to_string(e.button) + " " + std::to_string(e.x) + "," + std::to_string(e.y);
  }
  // Advances virtual time by ms in 1 ms steps, firing due timers.
  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      nowUs += 1000;
      for (auto t : {RemoteInput::kMoveFlush, RemoteInput::kPointerResend}) {
        auto it = timers.find(t);
        if (it != timers.end() && it->second <= nowUs) input.OnTimer(t);
      }
    }
  }
};

TEST(RemoteInput, MovesGoOutAtMostEvery8msThenTheLastRepeatsAfter60ms) {
  FakeSessionForTest s;
  // A burst 1 ms apart: the 8 ms mark sends at once, the tail waits for the flush timer armed by
  // the first held-back move (17 + 8).
  for (int i = 0; i < 20; ++i) {
    s.input.OnPointerMove({i, 100});
    s.Run(1);
  }
  s.Run(100);
  const std::vector<std::string> want = {"0ms P 0,100",  "8ms P 8,100",   "16ms P 16,100",
                                         "25ms P 19,100", "85ms P 19,100"};
  EXPECT_EQ(s.sent, want);
}

TEST(RemoteInput, ClosedPointerChannelFallsBackToInputMoves) {
  FakeSessionForTest s;
  s.pointerOpen = false;
  s.input.OnPointerMove({7, 9});
  s.Run(100);  // the repeat has no fall-back
  EXPECT_EQ(s.sent, std::vector<std::string>{"0ms I1 b0 7,9"});
}

TEST(RemoteInput, ButtonsCarryThePendingPositionAndUnmatchedUpsSendNothing) {
  FakeSessionForTest s;
  s.input.OnPointerMove({1, 1});
  s.Run(2);
  s.input.OnPointerMove({5, 5});  // pending for the flush timer
  s.input.OnButton(InputEventType::ButtonUp, 2, {5, 5});  // right up without a down
  s.input.OnButton(InputEventType::ButtonDown, 1, {5, 5});
  s.input.OnButton(InputEventType::ButtonDown, 2, {6, 6});
  s.input.OnButton(InputEventType::ButtonUp, 1, {6, 6});
  EXPECT_EQ(s.input.HeldButtons(), 1u << 2);
  s.input.OnButton(InputEventType::ButtonUp, 2, {7, 7});
  EXPECT_EQ(s.input.HeldButtons(), 0u);
  s.Run(100);  // the flush was cancelled by the button; the 60 ms repeat of (1, 1) remains
  const std::vector<std::string> want = {"0ms P 1,1", "2ms I2 b1 5,5", "2ms I2 b2 6,6", "2ms I3 b1 6,6",
                                         "2ms I3 b2 7,7", "60ms P 1,1"};
  EXPECT_EQ(s.sent, want);
}

TEST(RemoteInput, FocusLossReleasesEachHeldKeyOnceInKeyIdOrderThenButtons) {
  FakeSessionForTest s;
  const HeldKey ctrlRight{0x11, 0x1D, true}, a{'A', 0x1E, false}, byVk{0xAD, 0, false};
  s.input.OnKeyDown(ctrlRight);
  s.input.OnKeyDown(a);
  s.input.OnKeyDown(a);  // auto-repeat: sent again, held once
  s.input.OnKeyDown(byVk);
  s.input.OnButton(InputEventType::ButtonDown, 3, {4, 4});
  s.sent.clear();
  s.input.ReleaseHeldInput();
  const std::vector<std::string> want = {"0ms I6 sc30 vk65", "0ms I6 sc29e vk17", "0ms I6 sc0 vk173",
                                         "0ms I3 b3 4,4"};
  EXPECT_EQ(s.sent, want);
  EXPECT_EQ(s.input.HeldInputsReleased(), 4u);
  s.sent.clear();
  s.input.OnKeyUp(KeyId(a));  // its up arrives after the focus change: not released twice
  s.input.ReleaseHeldInput();
  EXPECT_TRUE(s.sent.empty());
}

TEST(RemoteInput, WithoutASessionNothingIsSentButKeysStillCountAsHeld) {
  FakeSessionForTest s;
  s.session = false;
  s.input.OnPointerMove({3, 3});
  s.input.OnButton(InputEventType::ButtonDown, 1, {3, 3});
  s.input.OnWheel({3, 3}, 120);
  s.input.OnKeyDown({'B', 0x30, false});
  s.Run(100);
  EXPECT_TRUE(s.sent.empty());
  EXPECT_EQ(s.input.HeldKeyCount(), 1u);
  s.input.ReleaseHeldInput();
  EXPECT_EQ(s.input.HeldInputsReleased(), 1u);
  EXPECT_EQ(s.input.HeldKeyCount(), 0u);
}

TEST(RemoteInput, LocalMoveEndsRemoteDrivenCursorMode) {
  FakeSessionForTest s;
  int modeChanges = 0;
  s.input.onCursorModeChanged = [&] { ++modeChanges; };
  s.pointer.cursorRemoteDriven = true;
  s.input.OnPointerMove({1, 2});
  s.input.OnPointerMove({1, 3});
  EXPECT_FALSE(s.pointer.cursorRemoteDriven.load());
  EXPECT_EQ(modeChanges, 1);
  EXPECT_EQ(s.pointer.lastLocalMoveUs.load(), s.nowUs);
  EXPECT_TRUE(s.pointer.history.AnyNear(1, 2, 0));
}

}  // namespace
}  // namespace quennix
