/*
 * Gives held keys a stable id and translates X11 key events through the key table.
 */
#include "viewer/window/held_key.h"

#include "platform/key_table.h"

namespace quennix {

int KeyId(const HeldKey& key) {
  if (key.scanCode != 0) return key.scanCode | (key.extended ? 0x100 : 0);
  return 0x10000 + key.virtualKey;
}

std::optional<HeldKey> KeyFromX11(uint32_t keycode, uint32_t keysym) {
  // Larger keycodes skip this lookup, since the cast would truncate 256 to 0.
  const KeyTableEntry* entry = keycode <= 255 ? KeyTable::FindByKeycode(static_cast<uint8_t>(keycode)) : nullptr;
  if (entry == nullptr) entry = KeyTable::FindByKeysym(keysym);
  if (entry == nullptr) return std::nullopt;
  return HeldKey{entry->virtualKey, entry->scanCode, entry->extended};
}

}  // namespace quennix
