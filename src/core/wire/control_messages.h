#pragma once
// The small control payloads besides Hello, input events and the cursor: clock probes, recovery
// requests, pointer moves, text input and view hints. Each reader applies its message's size rule
// and returns nothing when the message must be dropped.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/wire/byte_writer.h"

namespace quennix {

// Viewer to host. The round-trip field is optional on receipt: 8 bytes are a valid Ping.
struct Ping {
  static constexpr size_t kSize = 16, kMinSize = 8;
  uint64_t sendTime = 0;   // viewer NowMicros
  uint64_t smoothedRtt = 0;  // microseconds, 0 while not measured
  bool hasRtt = false;     // set by Read when the round-trip field was present

  void Serialize(Bytes& out) const;
  static std::optional<Ping> Read(std::span<const uint8_t> payload);
};

// Host to viewer: the Ping's time echoed, and the host's clock when answering.
struct Pong {
  static constexpr size_t kSize = 16;
  int64_t pingTime = 0;
  int64_t hostTime = 0;

  void Serialize(Bytes& out) const;
  static std::optional<Pong> Read(std::span<const uint8_t> payload);
};

// Viewer to host: the last video frame the viewer decoded correctly.
struct KeyframeRequest {
  static constexpr size_t kSize = 4;
  uint32_t lastGoodFrame = 0;

  void Serialize(Bytes& out) const;
  static std::optional<KeyframeRequest> Read(std::span<const uint8_t> payload);
};

// Viewer to host on "pointer": exactly 12 bytes. Sequence numbers start at 1 and skip 0 on wrap.
struct PointerMove {
  static constexpr size_t kSize = 12;
  uint32_t seq = 0;
  int32_t x = 0;
  int32_t y = 0;

  void Serialize(Bytes& out) const;
  static std::optional<PointerMove> Read(std::span<const uint8_t> payload);
};

// Viewer to host: UTF-16LE code units, 1 to 512 of them.
struct TextInput {
  static constexpr size_t kMinBytes = 2, kMaxBytes = 1024;
  static void Serialize(Bytes& out, std::u16string_view units);
  // An even length of 2 to 1024 bytes.
  static std::optional<std::u16string> Read(std::span<const uint8_t> payload);
};

// Viewer to host: the part of the remote desktop the viewer shows, and whether it is in the background.
struct ViewHint {
  static constexpr size_t kSize = 17;
  static constexpr uint8_t kBackground = 0x01;
  uint32_t x = 0, y = 0, width = 0, height = 0;
  uint8_t flags = 0;

  bool Background() const { return (flags & kBackground) != 0; }
  void Serialize(Bytes& out) const;
  // All 17 bytes must be present; extra bytes are ignored.
  static std::optional<ViewHint> Read(std::span<const uint8_t> payload);
};

}  // namespace quennix
