#pragma once
// The input records the host hands to the platform, in the shape and with the flag values the
// viewer's protocol and the injector's rules are written in.
#include <cstdint>
#include <functional>
#include <span>

namespace quennix {

inline constexpr uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr uint32_t MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr uint32_t MOUSEEVENTF_HWHEEL = 0x1000;
inline constexpr uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;
inline constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr uint32_t KEYEVENTF_UNICODE = 0x0004;
inline constexpr uint32_t KEYEVENTF_SCANCODE = 0x0008;

// One wheel notch.
inline constexpr int32_t kWheelDelta = 120;

struct InputRecord {
  enum class Kind : uint8_t { kMouse, kKeyboard };
  Kind kind = Kind::kMouse;
  // Mouse: 0..65535 across the screen with MOUSEEVENTF_ABSOLUTE, else pixels relative.
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t mouseData = 0;  // wheel amount, kWheelDelta per notch
  uint32_t flags = 0;
  // Keyboard: a virtual key, a scan code, or with KEYEVENTF_UNICODE one UTF-16 unit in scanCode.
  uint16_t virtualKey = 0;
  uint16_t scanCode = 0;
  uint32_t time = 0;
  uintptr_t extraInfo = 0;

  static InputRecord Mouse(int32_t dx, int32_t dy, int32_t mouseData, uint32_t flags) {
    return {Kind::kMouse, dx, dy, mouseData, flags, 0, 0, 0, 0};
  }
  static InputRecord Keyboard(uint16_t virtualKey, uint16_t scanCode, uint32_t flags) {
    return {Kind::kKeyboard, 0, 0, 0, flags, virtualKey, scanCode, 0, 0};
  }
};

// Inserts the records into the input stream in order; returns how many were inserted.
using SendInputFn = std::function<uint32_t(std::span<const InputRecord>)>;

}  // namespace quennix
