#pragma once
// The handshake both sides send when the channels open: protocol version, capability bits and the
// host's desktop size (the viewer sends 0 x 0).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/wire/byte_writer.h"
#include "core/wire/message_type.h"

namespace quennix {

namespace Capability {
inline constexpr uint32_t Reserved = 0x07;  // always set by both sides, ignored by receivers
inline constexpr uint32_t VideoLayer = 0x08;
inline constexpr uint32_t VideoFec = 0x10;
inline constexpr uint32_t StrongVideoFec = 0x20;
inline constexpr uint32_t LtrRecovery = 0x40;
inline constexpr uint32_t TileBundles = 0x80;
inline constexpr uint32_t TextInput = 0x100;
inline constexpr uint32_t ViewHint = 0x200;
inline constexpr uint32_t CellCacheLimit = 0x400;
// The bits a viewer drops when it has no way to decode video.
inline constexpr uint32_t VideoBits = VideoLayer | VideoFec | StrongVideoFec | LtrRecovery;
}  // namespace Capability

struct Hello {
  static constexpr size_t kSize = 16;
  static constexpr uint32_t kMaxDesktopSide = 16384;

  uint32_t version = kProtocolVersion;
  uint32_t capabilities = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  void Serialize(Bytes& out) const;
  // At least 16 bytes; extra bytes are ignored.
  static std::optional<Hello> Read(std::span<const uint8_t> payload);

  // What a viewer needs before it takes the size: both sides 1..16384.
  bool HasUsableDesktopSize() const;
};

// The host offers 0x407, plus text input and view hints unless switched off.
uint32_t HostCapabilities(bool noTextInput, bool noViewHint);
// The same, from QUENNIX_NO_TEXT_INPUT and QUENNIX_NO_VIEW_HINT.
uint32_t HostCapabilitiesFromEnv();
// The viewer offers 0xFF, less the video bits without a decoder path, less tile bundles when off.
uint32_t ViewerCapabilities(bool hasVideoDecoder, bool noTileBundle);

// The host's log line for a viewer Hello: INFO with the capabilities for version 3, otherwise ERROR
// naming both versions (the host then changes nothing).
struct HelloLogLine {
  int level = 0;
  std::string text;
};
HelloLogLine DescribeViewerHello(const Hello& hello);

}  // namespace quennix
