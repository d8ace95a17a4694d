/*
 * Translates between Windows key codes and X11 keys by linear search over one constant table. Each
 * lookup compares its own column and returns the whole row, so the caller reads the other side's
 * code from it; a miss gives nullptr. Virtual keys take a longer path: side-specific modifier
 * codes go through a small alias list to the scan code lookup, and other codes fall back to the
 * first row that shares the code. Nothing is written at run time, and the returned pointers refer
 * to static storage, so they stay valid.
 */
#include "platform/key_table.h"

#include <X11/keysym.h>

#include <array>

namespace quennix {

namespace {

// Scan code plus extended bit, keycode and keysym are each unique, while the virtual keys 0x0D,
// 0x10, 0x11 and 0x12 occur twice. Row order decides a result only for 0x10: both Shift rows are
// plain, so the first one, Shift_L, wins. Plain rows up to scan code 0x58 have keycode = scan code
// + 8, so 0x1E gives 38; Pause, 0x45 with 127, is the exception.
constexpr KeyTableEntry kEntries[] = {
    {0x1B, 0x01, false, XK_Escape, 9},
    {'1', 0x02, false, XK_1, 10},
    {'2', 0x03, false, XK_2, 11},
    {'3', 0x04, false, XK_3, 12},
    {'4', 0x05, false, XK_4, 13},
    {'5', 0x06, false, XK_5, 14},
    {'6', 0x07, false, XK_6, 15},
    {'7', 0x08, false, XK_7, 16},
    {'8', 0x09, false, XK_8, 17},
    {'9', 0x0A, false, XK_9, 18},
    {'0', 0x0B, false, XK_0, 19},
    {0xBD, 0x0C, false, XK_minus, 20},
    {0xBB, 0x0D, false, XK_equal, 21},
    {0x08, 0x0E, false, XK_BackSpace, 22},
    {0x09, 0x0F, false, XK_Tab, 23},
    {'Q', 0x10, false, XK_q, 24},
    {'W', 0x11, false, XK_w, 25},
    {'E', 0x12, false, XK_e, 26},
    {'R', 0x13, false, XK_r, 27},
    {'T', 0x14, false, XK_t, 28},
    {'Y', 0x15, false, XK_y, 29},
    {'U', 0x16, false, XK_u, 30},
    {'I', 0x17, false, XK_i, 31},
    {'O', 0x18, false, XK_o, 32},
    {'P', 0x19, false, XK_p, 33},
    {0xDB, 0x1A, false, XK_bracketleft, 34},
    {0xDD, 0x1B, false, XK_bracketright, 35},
    {0x0D, 0x1C, false, XK_Return, 36},
    {0x11, 0x1D, false, XK_Control_L, 37},
    {'A', 0x1E, false, XK_a, 38},
    {'S', 0x1F, false, XK_s, 39},
    {'D', 0x20, false, XK_d, 40},
    {'F', 0x21, false, XK_f, 41},
    {'G', 0x22, false, XK_g, 42},
    {'H', 0x23, false, XK_h, 43},
    {'J', 0x24, false, XK_j, 44},
    {'K', 0x25, false, XK_k, 45},
    {'L', 0x26, false, XK_l, 46},
    {0xBA, 0x27, false, XK_semicolon, 47},
    {0xDE, 0x28, false, XK_apostrophe, 48},
    {0xC0, 0x29, false, XK_grave, 49},
    {0x10, 0x2A, false, XK_Shift_L, 50},
    {0xDC, 0x2B, false, XK_backslash, 51},
    {'Z', 0x2C, false, XK_z, 52},
    {'X', 0x2D, false, XK_x, 53},
    {'C', 0x2E, false, XK_c, 54},
    {'V', 0x2F, false, XK_v, 55},
    {'B', 0x30, false, XK_b, 56},
    {'N', 0x31, false, XK_n, 57},
    {'M', 0x32, false, XK_m, 58},
    {0xBC, 0x33, false, XK_comma, 59},
    {0xBE, 0x34, false, XK_period, 60},
    {0xBF, 0x35, false, XK_slash, 61},
    {0x10, 0x36, false, XK_Shift_R, 62},
    {0x6A, 0x37, false, XK_KP_Multiply, 63},
    {0x12, 0x38, false, XK_Alt_L, 64},
    {0x20, 0x39, false, XK_space, 65},
    {0x14, 0x3A, false, XK_Caps_Lock, 66},
    {0x70, 0x3B, false, XK_F1, 67},
    {0x71, 0x3C, false, XK_F2, 68},
    {0x72, 0x3D, false, XK_F3, 69},
    {0x73, 0x3E, false, XK_F4, 70},
    {0x74, 0x3F, false, XK_F5, 71},
    {0x75, 0x40, false, XK_F6, 72},
    {0x76, 0x41, false, XK_F7, 73},
    {0x77, 0x42, false, XK_F8, 74},
    {0x78, 0x43, false, XK_F9, 75},
    {0x79, 0x44, false, XK_F10, 76},
    // Key messages report Num Lock as 45 with the extended bit and Pause as a plain 45.
    {0x90, 0x45, true, XK_Num_Lock, 77},
    {0x91, 0x46, false, XK_Scroll_Lock, 78},
    {0x67, 0x47, false, XK_KP_7, 79},
    {0x68, 0x48, false, XK_KP_8, 80},
    {0x69, 0x49, false, XK_KP_9, 81},
    {0x6D, 0x4A, false, XK_KP_Subtract, 82},
    {0x64, 0x4B, false, XK_KP_4, 83},
    {0x65, 0x4C, false, XK_KP_5, 84},
    {0x66, 0x4D, false, XK_KP_6, 85},
    {0x6B, 0x4E, false, XK_KP_Add, 86},
    {0x61, 0x4F, false, XK_KP_1, 87},
    {0x62, 0x50, false, XK_KP_2, 88},
    {0x63, 0x51, false, XK_KP_3, 89},
    {0x60, 0x52, false, XK_KP_0, 90},
    {0x6E, 0x53, false, XK_KP_Decimal, 91},
    {0xE2, 0x56, false, XK_less, 94},
    {0x7A, 0x57, false, XK_F11, 95},
    {0x7B, 0x58, false, XK_F12, 96},
    {0x7C, 0x64, false, XK_F13, 191},
    {0x7D, 0x65, false, XK_F14, 192},
    {0x7E, 0x66, false, XK_F15, 193},
    {0x7F, 0x67, false, XK_F16, 194},
    {0x80, 0x68, false, XK_F17, 195},
    {0x81, 0x69, false, XK_F18, 196},
    {0x82, 0x6A, false, XK_F19, 197},
    {0x83, 0x6B, false, XK_F20, 198},
    {0x84, 0x6C, false, XK_F21, 199},
    {0x85, 0x6D, false, XK_F22, 200},
    {0x86, 0x6E, false, XK_F23, 201},
    {0x87, 0x76, false, XK_F24, 202},
    {0x0D, 0x1C, true, XK_KP_Enter, 104},
    {0x11, 0x1D, true, XK_Control_R, 105},
    {0x6F, 0x35, true, XK_KP_Divide, 106},
    {0x2C, 0x37, true, XK_Print, 107},
    {0x12, 0x38, true, XK_Alt_R, 108},
    {0x24, 0x47, true, XK_Home, 110},
    {0x26, 0x48, true, XK_Up, 111},
    {0x21, 0x49, true, XK_Prior, 112},
    {0x25, 0x4B, true, XK_Left, 113},
    {0x27, 0x4D, true, XK_Right, 114},
    {0x23, 0x4F, true, XK_End, 115},
    {0x28, 0x50, true, XK_Down, 116},
    {0x22, 0x51, true, XK_Next, 117},
    {0x2D, 0x52, true, XK_Insert, 118},
    {0x2E, 0x53, true, XK_Delete, 119},
    {0x13, 0x45, false, XK_Pause, 127},
    {0x5B, 0x5B, true, XK_Super_L, 133},
    {0x5C, 0x5C, true, XK_Super_R, 134},
    {0x5D, 0x5D, true, XK_Menu, 135},
};

// Side-specific modifier codes name the same keys as the generic code with its scan code.
struct Alias {
  // The side-specific code that comes in. The row finally returned carries the generic one, so
  // 0xA3 yields a row whose virtualKey is 0x11.
  uint16_t virtualKey;
  uint16_t scanCode;
  // Replaces the caller's extended bit in the lookup, since the code already names the side.
  bool extended;
};
// Each pair must exist in kEntries, or its code would find nothing. 0xA1 leads to plain 0x36, the
// Shift_R row, which the generic 0x10 cannot reach.
constexpr Alias kAliases[] = {{0xA0, 0x2A, false}, {0xA1, 0x36, false}, {0xA2, 0x1D, false},
                              {0xA3, 0x1D, true},  {0xA4, 0x38, false}, {0xA5, 0x38, true}};

}  // namespace

std::span<const KeyTableEntry> KeyTable::Entries() { return kEntries; }

// Both parts must match, because one scan code can name two keys: 0x1D is Control_L when plain and
// Control_R when extended.
const KeyTableEntry* KeyTable::FindByScanCode(uint16_t scanCode, bool extended) {
  for (const auto& e : kEntries) {
    if (e.scanCode == scanCode && e.extended == extended) return &e;
  }
  return nullptr;
}

const KeyTableEntry* KeyTable::FindByVirtualKey(uint16_t virtualKey, bool extended) {
  for (const auto& a : kAliases) {
    if (a.virtualKey == virtualKey) return FindByScanCode(a.scanCode, a.extended);
  }
  // Holds the first row with this code while the search goes on for an exact match. 0x11 extended
  // passes Control_L and returns Control_R; 0x2E without the bit ends here with Delete.
  const KeyTableEntry* any = nullptr;
  for (const auto& e : kEntries) {
    if (e.virtualKey != virtualKey) continue;
    if (e.extended == extended) return &e;
    if (any == nullptr) any = &e;
  }
  return any;
}

// Keycodes without a row, such as 92 and 93, give nullptr.
const KeyTableEntry* KeyTable::FindByKeycode(uint8_t keycode) {
  for (const auto& e : kEntries) {
    if (e.keycode == keycode) return &e;
  }
  return nullptr;
}

// Compares with the unshifted symbol only: XK_a is found, while XK_A and XK_exclam give nullptr.
const KeyTableEntry* KeyTable::FindByKeysym(uint32_t keysym) {
  for (const auto& e : kEntries) {
    if (e.keysym == keysym) return &e;
  }
  return nullptr;
}

}  // namespace quennix
