#pragma once
// The announcement of one tile frame: its number, its predecessor, how many cells it carries, when
// it was captured, and the screen moves the viewer applies before its cells.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/move_rect.h"

namespace quennix {

struct FrameHeader {
  static constexpr size_t kFixedSize = 24;
  static constexpr size_t kMaxMoves = 256;

  uint32_t seq = 0;
  uint32_t tileFrame = 0;
  uint32_t previousTileFrame = 0;  // 0 before the first header
  uint16_t tileCount = 0;
  uint64_t captureTime = 0;  // host NowMicros
  std::vector<MoveRect> moves;  // at most kMaxMoves; a reader drops a header with more

  // Appends exactly 24 + 12n bytes.
  void Serialize(Bytes& out) const;
  // The payload must be exactly 24 + 12n bytes with n at most 256.
  static std::optional<FrameHeader> Read(std::span<const uint8_t> payload);

  bool operator==(const FrameHeader&) const = default;
};

}  // namespace quennix
