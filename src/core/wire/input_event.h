#pragma once
// The 20-byte mouse/keyboard event the viewer sends on "input" and the host injects.
#include <cstdint>
#include <optional>
#include <span>

#include "core/wire/byte_writer.h"

namespace quennix {

enum class InputEventType : uint8_t {
  Move = 1,
  ButtonDown = 2,
  ButtonUp = 3,
  Wheel = 4,
  KeyDown = 5,
  KeyUp = 6,
  HorizontalWheel = 7,
};

struct InputEvent {
  static constexpr size_t kSize = 20;
  static constexpr uint8_t kLeftButton = 1, kRightButton = 2, kMiddleButton = 3;
  static constexpr uint8_t kExtendedKey = 0x01;

  InputEventType kind = InputEventType::Move;  // unknown values are kept for the host to ignore
  uint8_t button = 0;
  int32_t x = 0;
  int32_t y = 0;
  int16_t wheel = 0;
  uint16_t virtualKey = 0;
  uint16_t scanCode = 0;  // 0 when only the virtual-key code is known
  uint8_t flags = 0;

  // Offsets 16..19 go out as one u32 holding 0 or 1.
  void Serialize(Bytes& out) const;
  // At least 20 bytes; of the last four only the byte at 16 is read.
  static std::optional<InputEvent> Read(std::span<const uint8_t> payload);
};

}  // namespace quennix
