#pragma once
// The one table between Windows key codes (virtual keys and set-1 scan codes, as they travel in
// input events) and X11 keys (keysyms, and keycodes in the evdev numbering that X servers use
// today). The host looks up by Windows code; the viewer looks up by X key.
#include <cstdint>
#include <span>

namespace quennix {

struct KeyTableEntry {
  uint16_t virtualKey;  // the code a Windows key message carries for this key
  uint16_t scanCode;    // set-1 make code without the E0 prefix
  bool extended;        // E0-prefixed (right-hand modifiers, arrows, navigation block, ...)
  uint32_t keysym;      // the key's symbol on a US layout
  uint8_t keycode;      // X keycode of the key's position
};

class KeyTable {
 public:
  static std::span<const KeyTableEntry> Entries();
  // The key at this scan code, or nullptr.
  static const KeyTableEntry* FindByScanCode(uint16_t scanCode, bool extended);
  // The key for this virtual key: the one with the same extended bit when there is one
  // (VK_RETURN extended is the keypad's Enter), else the first with that virtual key
  // (VK_UP without the bit is still the arrow). Left/right modifier codes (VK_LSHIFT ...) too.
  static const KeyTableEntry* FindByVirtualKey(uint16_t virtualKey, bool extended);
  static const KeyTableEntry* FindByKeycode(uint8_t keycode);
  static const KeyTableEntry* FindByKeysym(uint32_t keysym);
};

}  // namespace quennix
