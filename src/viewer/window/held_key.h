#pragma once
// A key as the host's injector reads it: Windows virtual key, set-1 scan code, extended bit.
#include <cstdint>
#include <optional>

namespace quennix {

struct HeldKey {
  uint16_t virtualKey = 0;
  uint16_t scanCode = 0;
  bool extended = false;
  bool operator==(const HeldKey&) const = default;
};

// The id held keys are kept under: scan code | extended << 8, or 0x10000 + virtual key when the
// scan code is unknown (so auto-repeat keeps one entry).
int KeyId(const HeldKey& key);

// The key of an X11 key event (keycode of the key's position, keysym as typed), through the table
// the host's injector uses; nothing for a key the table does not know.
std::optional<HeldKey> KeyFromX11(uint32_t keycode, uint32_t keysym);

}  // namespace quennix
