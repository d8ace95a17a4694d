#include "platform/xtest_input_sender.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "platform/key_table.h"
#include "platform/x11_error_trap.h"

namespace quennix {

namespace {
constexpr std::string_view kTag = "XTestInputSender";
constexpr int kMinKeycode = 8;
constexpr int kMaxKeycode = 255;
// Characters keep their borrowed keycode this long after the last one was typed, so a client
// that reads the keymap only when it handles the key press still finds the character there.
constexpr uint64_t kSpareHoldUs = 1000000;

uint32_t KeysymForCodePoint(uint32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;  // Latin-1 keysyms are the code
  return 0x01000000 | cp;
}

bool IsHighSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

struct XTestInputSender::Impl {
  Display* display = nullptr;
  int screenWidth = 0;
  int screenHeight = 0;
  int minKeycode = kMinKeycode;
  int maxKeycode = kMaxKeycode;
  int wheelRemainder = 0;
  int hwheelRemainder = 0;

  // Keycodes with no symbols, lent out in turn to the characters of typed text.
  std::vector<int> spares;
  size_t nextSpare = 0;
  std::map<int, uint32_t> lent;             // keycode -> keysym it carries now
  std::map<uint32_t, int> pressedChars;     // code point -> keycode, between down and up
  uint16_t pendingHigh = 0;                 // high surrogate of a pair in progress
  uint64_t lastCharUs = 0;
  bool warnedNoSpare = false;
  bool warnedError = false;

  void FindSpares() {
    int perKeycode = 0;
    const int count = maxKeycode - minKeycode + 1;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), count, &perKeycode);
    if (syms == nullptr) return;
    for (int k = maxKeycode; k >= minKeycode; --k) {
      const KeySym* row = syms + static_cast<size_t>(k - minKeycode) * perKeycode;
      if (std::all_of(row, row + perKeycode, [](KeySym s) { return s == NoSymbol; })) spares.push_back(k);
    }
    XFree(syms);
  }

  void RestoreSpares() {
    X11ErrorTrap trap(display);
    for (const auto& [keycode, keysym] : lent) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display, keycode, 1, &none, 1);
    }
    lent.clear();
  }

  static bool ValidKeycode(int keycode) { return keycode >= kMinKeycode && keycode <= kMaxKeycode; }

  bool Key(int keycode, bool down) {
    if (!ValidKeycode(keycode) || keycode < minKeycode || keycode > maxKeycode) return false;
    XTestFakeKeyEvent(display, static_cast<unsigned>(keycode), down ? True : False, 0);
    return true;
  }

  int PixelFor(int32_t normalised, int extent) const {
    const double px = std::round(static_cast<double>(normalised) * extent / 65535.0);
    return std::clamp(static_cast<int>(px), 0, std::max(extent - 1, 0));
  }

  void Wheel(int32_t amount, int& remainder, unsigned positiveButton, unsigned negativeButton) {
    remainder += amount;
    const int clicks = remainder / kWheelDelta;  // partial notches wait for the rest
    remainder -= clicks * kWheelDelta;
    const unsigned button = clicks > 0 ? positiveButton : negativeButton;
    for (int i = 0; i < std::abs(clicks); ++i) {
      XTestFakeButtonEvent(display, button, True, 0);
      XTestFakeButtonEvent(display, button, False, 0);
    }
  }

  bool Mouse(const InputRecord& r) {
    if (r.flags & MOUSEEVENTF_MOVE) {
      if (r.flags & MOUSEEVENTF_ABSOLUTE) {
        XTestFakeMotionEvent(display, -1, PixelFor(r.dx, screenWidth), PixelFor(r.dy, screenHeight), 0);
      } else {
        XTestFakeRelativeMotionEvent(display, r.dx, r.dy, 0);
      }
    }
    struct ButtonFlag {
      uint32_t flag;
      unsigned button;
      bool down;
    };
    static constexpr ButtonFlag kButtons[] = {
        {MOUSEEVENTF_LEFTDOWN, 1, true},   {MOUSEEVENTF_LEFTUP, 1, false},   {MOUSEEVENTF_RIGHTDOWN, 3, true},
        {MOUSEEVENTF_RIGHTUP, 3, false},   {MOUSEEVENTF_MIDDLEDOWN, 2, true}, {MOUSEEVENTF_MIDDLEUP, 2, false}};
    for (const auto& b : kButtons) {
      if (r.flags & b.flag) XTestFakeButtonEvent(display, b.button, b.down ? True : False, 0);
    }
    if (r.flags & MOUSEEVENTF_WHEEL) Wheel(r.mouseData, wheelRemainder, 4, 5);
    if (r.flags & MOUSEEVENTF_HWHEEL) Wheel(r.mouseData, hwheelRemainder, 7, 6);
    return true;
  }

  int LendKeycode(uint32_t keysym) {
    if (spares.empty()) {
      if (!warnedNoSpare) Log(kLogWarn, kTag, "No spare keycode for typed text; characters are dropped.");
      warnedNoSpare = true;
      return 0;
    }
    const int keycode = spares[nextSpare];
    nextSpare = (nextSpare + 1) % spares.size();
    KeySym syms[2] = {keysym, keysym};  // both levels, so Shift or Caps Lock cannot change it
    XChangeKeyboardMapping(display, keycode, 2, syms, 1);
    lent[keycode] = keysym;
    return keycode;
  }

  bool Unicode(uint16_t unit, bool down) {
    uint32_t cp = unit;
    if (IsHighSurrogate(unit)) {
      if (down) pendingHigh = unit;
      return true;  // the pair goes out with its second half
    }
    if (IsLowSurrogate(unit)) {
      if (pendingHigh == 0) return false;  // a lone half cannot be typed
      cp = 0x10000 + ((static_cast<uint32_t>(pendingHigh) - 0xD800) << 10) + (unit - 0xDC00);
      if (!down) pendingHigh = 0;
    } else {
      pendingHigh = 0;
    }
    lastCharUs = NowMicros();
    if (down) {
      const int keycode = LendKeycode(KeysymForCodePoint(cp));
      if (keycode == 0) return false;
      pressedChars[cp] = keycode;
      return Key(keycode, true);
    }
    const auto it = pressedChars.find(cp);
    if (it == pressedChars.end()) return false;
    const int keycode = it->second;
    pressedChars.erase(it);
    return Key(keycode, false);
  }

  bool Keyboard(const InputRecord& r) {
    const bool down = (r.flags & KEYEVENTF_KEYUP) == 0;
    if (r.flags & KEYEVENTF_UNICODE) return Unicode(r.scanCode, down);
    const bool extended = (r.flags & KEYEVENTF_EXTENDEDKEY) != 0;
    if (r.flags & KEYEVENTF_SCANCODE) {
      // By position: the host's own layout decides what the key means, as it would for a local key.
      const KeyTableEntry* key = KeyTable::FindByScanCode(r.scanCode, extended);
      return key != nullptr && Key(key->keycode, down);
    }
    const KeyTableEntry* key = KeyTable::FindByVirtualKey(r.virtualKey, extended);
    if (key == nullptr) return false;
    // By meaning: wherever the host's layout has the key's symbol.
    int keycode = XKeysymToKeycode(display, key->keysym);
    if (keycode == 0) keycode = key->keycode;
    return Key(keycode, down);
  }
};

XTestInputSender::XTestInputSender(const std::string& displayName) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (s.display == nullptr) {
    Log(kLogError, kTag, "Cannot open the X display for input injection.");
    return;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(s.display, &eventBase, &errorBase, &major, &minor)) {
    Log(kLogError, kTag, "The X server has no XTest extension; input cannot be injected.");
    XCloseDisplay(s.display);
    s.display = nullptr;
    return;
  }
  const int screen = DefaultScreen(s.display);
  s.screenWidth = DisplayWidth(s.display, screen);
  s.screenHeight = DisplayHeight(s.display, screen);
  XDisplayKeycodes(s.display, &s.minKeycode, &s.maxKeycode);
  s.FindSpares();
  // Scan codes go by key position in the evdev numbering; a server with another numbering
  // (no arrow-up key at 111) would put them on the wrong keys.
  const KeyTableEntry* up = KeyTable::FindByScanCode(0x48, true);
  if (XKeysymToKeycode(s.display, XK_Up) != up->keycode) {
    Log(kLogWarn, kTag, "The X server does not use evdev keycodes; keys sent by scan code may land on other keys.");
  }
}

XTestInputSender::~XTestInputSender() {
  if (impl_->display == nullptr) return;
  impl_->RestoreSpares();
  XCloseDisplay(impl_->display);
}

bool XTestInputSender::ok() const { return impl_->display != nullptr; }

uint32_t XTestInputSender::Send(std::span<const InputRecord> records) {
  Impl& s = *impl_;
  if (s.display == nullptr) return 0;
  if (!s.lent.empty() && s.pressedChars.empty() && NowMicros() - s.lastCharUs > kSpareHoldUs) s.RestoreSpares();
  // A refused request must not end the process through Xlib's default handler.
  X11ErrorTrap trap(s.display);
  uint32_t inserted = 0;
  for (const auto& r : records) {
    const bool ok = r.kind == InputRecord::Kind::kMouse ? s.Mouse(r) : s.Keyboard(r);
    if (ok) ++inserted;
  }
  // A round trip: when Send returns the server has acted on every record.
  if (trap.Sync() != 0 && !s.warnedError) {
    Log(kLogWarn, kTag, "The X server refused injected input (error " + std::to_string(trap.error()) + ").");
    s.warnedError = true;
  }
  return inserted;
}

}  // namespace quennix
