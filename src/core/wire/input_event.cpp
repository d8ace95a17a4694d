#include "core/wire/input_event.h"

#include "core/wire/byte_reader.h"

namespace quennix {

void InputEvent::Serialize(Bytes& out) const {
  AppendU8(out, static_cast<uint8_t>(kind));
  AppendU8(out, button);
  AppendI32(out, x);
  AppendI32(out, y);
  AppendI16(out, wheel);
  AppendU16(out, virtualKey);
  AppendU16(out, scanCode);
  AppendU32(out, (flags & kExtendedKey) ? 1u : 0u);
}

std::optional<InputEvent> InputEvent::Read(std::span<const uint8_t> payload) {
  if (payload.size() < kSize) return std::nullopt;
  ByteReader r(payload);
  InputEvent e;
  uint8_t kind = 0;
  r.ReadU8(kind);
  e.kind = static_cast<InputEventType>(kind);
  r.ReadU8(e.button);
  r.ReadI32(e.x);
  r.ReadI32(e.y);
  r.ReadI16(e.wheel);
  r.ReadU16(e.virtualKey);
  r.ReadU16(e.scanCode);
  r.ReadU8(e.flags);
  return e;
}

}  // namespace quennix
