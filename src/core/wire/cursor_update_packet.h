#pragma once
// The host's pointer state on "video" (no transport sequence number): 34 bytes, optionally followed
// by the BGRA pixels of the pointer shape.
#include <cstdint>
#include <optional>
#include <span>

#include "core/wire/byte_writer.h"

namespace quennix {

struct CursorUpdatePacket {
  static constexpr size_t kSize = 34;
  // The largest shape the host produces; a peer's claim beyond it carries no usable pixels.
  static constexpr uint32_t kMaxShapeSide = 256;
  static constexpr uint8_t kMonochrome = 1, kColor = 2, kMaskedColor = 4;

  uint8_t visible = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t shapeId = 0;  // a new value for every new shape
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;  // width x 4
  uint8_t shapeType = 0;
  int32_t hotX = 0;
  int32_t hotY = 0;

  void Serialize(Bytes& out) const;
};

struct CursorUpdate {
  CursorUpdatePacket packet;
  std::span<const uint8_t> shape;  // empty for a position-only update
};

// At least 34 bytes. The bytes after the packet are its shape only when they are exactly
// width x height x 4 (computed in 64 bits, so a peer's size cannot wrap), not empty, the shape is at
// most 256 x 256 and its pitch is width x 4; otherwise the update is position-only.
std::optional<CursorUpdate> ReadCursorUpdate(std::span<const uint8_t> payload);

}  // namespace quennix
