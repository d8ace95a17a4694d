/*
 * Checks the lookups that lead from a scan code, X keycode, keysym or virtual key to an entry of
 * the key table. The first test walks the table itself for uniqueness and round trips; the other
 * two tie chosen keys to literal numbers, which a table that merely agrees with itself could get
 * wrong.
 */
#include "platform/key_table.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>

namespace quennix {
namespace {

TEST(KeyTable, EveryKeyIsFoundAgainFromEitherSide) {
  std::set<uint8_t> keycodes;
  std::set<std::pair<uint16_t, bool>> scanCodes;
  std::set<uint32_t> keysyms;
  for (const KeyTableEntry& e : KeyTable::Entries()) {
    SCOPED_TRACE(e.keycode);
    // X keycodes start at 8.
    EXPECT_GE(e.keycode, 8);
    EXPECT_TRUE(keycodes.insert(e.keycode).second);
    EXPECT_TRUE(scanCodes.insert({e.scanCode, e.extended}).second);
    EXPECT_TRUE(keysyms.insert(e.keysym).second);
    // Addresses are compared, so a lookup must return the table's own entry and not an equal copy.
    EXPECT_EQ(KeyTable::FindByScanCode(e.scanCode, e.extended), &e);
    EXPECT_EQ(KeyTable::FindByKeycode(e.keycode), &e);
    EXPECT_EQ(KeyTable::FindByKeysym(e.keysym), &e);
    // Virtual keys need not be unique here: the entry found has to carry the same number but may
    // be another one.
    const KeyTableEntry* byVk = KeyTable::FindByVirtualKey(e.virtualKey, e.extended);
    ASSERT_NE(byVk, nullptr);
    EXPECT_EQ(byVk->virtualKey, e.virtualKey);
  }
}

TEST(KeyTable, VirtualKeysPickTheRightSideAndBlock) {
  struct Case {
    uint16_t vk;
    bool extended;
    uint32_t keysym;
  };
  const Case cases[] = {
      {'A', false, XK_a},          {0x0D, false, XK_Return},   {0x0D, true, XK_KP_Enter},
      {0x11, false, XK_Control_L}, {0x11, true, XK_Control_R}, {0x12, true, XK_Alt_R},
      {0x10, false, XK_Shift_L},   {0xA1, false, XK_Shift_R},  {0xA3, false, XK_Control_R},
      {0xA4, false, XK_Alt_L},     {0x26, true, XK_Up},        {0x26, false, XK_Up},
      {0x2E, false, XK_Delete},    {0x68, false, XK_KP_8},     {0x90, false, XK_Num_Lock},
      {0x13, false, XK_Pause},     {0x5B, true, XK_Super_L},   {0x87, false, XK_F24},
  };
  // The extended flag separates twins: 0x0D gives Return without it and the keypad's Enter with
  // it. For 0x26 it makes no difference, and both forms give Up.
  for (const auto& c : cases) {
    const KeyTableEntry* e = KeyTable::FindByVirtualKey(c.vk, c.extended);
    ASSERT_NE(e, nullptr) << c.vk;
    EXPECT_EQ(e->keysym, c.keysym) << std::hex << c.vk << " " << c.extended;
  }
  EXPECT_EQ(KeyTable::FindByVirtualKey(0xFF, false), nullptr);
}

TEST(KeyTable, ScanCodesDistinguishTheExtendedBit) {
  struct Case {
    uint16_t scan;
    bool extended;
    uint32_t keysym;
    uint8_t keycode;
  };
  const Case cases[] = {{0x48, true, XK_Up, 111},      {0x48, false, XK_KP_8, 80},   {0x1C, true, XK_KP_Enter, 104},
                        {0x1D, true, XK_Control_R, 105}, {0x45, true, XK_Num_Lock, 77}, {0x45, false, XK_Pause, 127},
                        {0x1E, false, XK_a, 38},       {0x01, false, XK_Escape, 9}};
  for (const auto& c : cases) {
    const KeyTableEntry* e = KeyTable::FindByScanCode(c.scan, c.extended);
    ASSERT_NE(e, nullptr) << c.scan;
    EXPECT_EQ(e->keysym, c.keysym);
    EXPECT_EQ(e->keycode, c.keycode);
  }
  EXPECT_EQ(KeyTable::FindByScanCode(0x7F, false), nullptr);
  // 0x1E is a key only without the flag; a scan code lookup does not fall back to the plain form.
  EXPECT_EQ(KeyTable::FindByScanCode(0x1E, true), nullptr);
}

}  // namespace
}  // namespace quennix
