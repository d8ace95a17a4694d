// What the XTest sender makes of records the injector never needs to refuse itself.
#include "platform/xtest_input_sender.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/xlib_test_window.h"
#include "support/xvfb_display.h"

namespace quennix {
namespace {

// Gives each test a fresh 640x480 Xvfb display, a mapped and focused window on it, and a sender
// under test. SetUp stops at the first part that fails, since every later one needs the display.
class XTestInputSenderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    window_.emplace(xvfb_.name(), 100, 100, 200, 200);
    ASSERT_TRUE(window_->ok());
    sender_.emplace(xvfb_.name());
    ASSERT_TRUE(sender_->ok());
    // The pointer into the window, so that button events reach it.
    const InputRecord move = InputRecord::Mouse(150 * 65535 / 640, 150 * 65535 / 480, 0,
                                                MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE);
    // Absolute moves span 0 to 65535 over the screen, so pixel 150 becomes 15359 across and 20479
    // down. The window covers 100 to 299 on both axes, which leaves ample room for rounding.
    sender_->Send({&move, 1});
    window_->Drain();
  }

  uint32_t Send(std::vector<InputRecord> records) { return sender_->Send(records); }

  // Declared first so that it is destroyed last: the sender and the window let go of the display
  // before it ends.
  test::XvfbDisplay xvfb_{640, 480};
  std::optional<test::XlibTestWindow> window_;
  std::optional<XTestInputSender> sender_;
};

// The remainder has to outlive a Send call: the first 60 makes no click of its own, yet it is
// counted as sent and completes the notch in the next call.
TEST_F(XTestInputSenderTest, WheelAmountsBelowOneNotchAddUp) {
  EXPECT_EQ(Send({InputRecord::Mouse(0, 0, 60, MOUSEEVENTF_WHEEL)}), 1u);
  EXPECT_EQ(Send({InputRecord::Mouse(0, 0, 60, MOUSEEVENTF_WHEEL), InputRecord::Mouse(0, 0, -30, MOUSEEVENTF_HWHEEL),
                  InputRecord::Mouse(0, 0, -90, MOUSEEVENTF_HWHEEL)}),
            3u);
  auto first = window_->Next(ButtonPress);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->xbutton.button, 4u);  // 60 + 60: one notch forward
  auto second = window_->Next(ButtonPress);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->xbutton.button, 6u);  // -30 - 90: one notch left
}

TEST_F(XTestInputSenderTest, RecordsThatCannotBeExpressedAreNotCounted) {
  const uint16_t loneLow = 0xDC00;
  // The 2 counts only the final press and release of 0x10. The four refused records before them
  // must not stop the rest of the batch.
  EXPECT_EQ(Send({InputRecord::Keyboard(0, 0x7F, KEYEVENTF_SCANCODE),             // no such key
                  InputRecord::Keyboard(0xFF, 0, 0),                              // no such virtual key
                  InputRecord::Keyboard(0, loneLow, KEYEVENTF_UNICODE),           // half a character
                  InputRecord::Keyboard(0, 'q', KEYEVENTF_UNICODE | KEYEVENTF_KEYUP),  // up without down
                  InputRecord::Keyboard(0, 0x10, KEYEVENTF_SCANCODE),
                  InputRecord::Keyboard(0, 0x10, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP)}),
            2u);
  // Next returns the earliest KeyPress, so a press leaked by a refused record would turn up here
  // ahead of q.
  auto press = window_->Next(KeyPress);
  ASSERT_TRUE(press);
  EXPECT_EQ(window_->KeysymOf(*press), static_cast<unsigned long>(XK_q));
}

TEST(XTestInputSender, ADisplayThatCannotBeOpenedSendsNothing) {
  XTestInputSender sender(":65000");
  EXPECT_FALSE(sender.ok());
  const InputRecord move = InputRecord::Mouse(0, 0, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE);
  EXPECT_EQ(sender.Send({&move, 1}), 0u);
}

}  // namespace
}  // namespace quennix
