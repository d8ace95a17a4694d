#pragma once
// The outer frame as each side reads it.
#include <cstdint>
#include <optional>
#include <span>

namespace quennix {

struct MessageFrame {
  uint8_t type = 0;
  std::span<const uint8_t> payload;  // everything after the 5-byte frame header
};

// Viewer: shorter than 5 bytes, or a length field that differs from size - 5, is dropped.
std::optional<MessageFrame> ReadViewerFrame(std::span<const uint8_t> message);

// Host: only messages shorter than 5 bytes are dropped; each type's handler checks its own sizes
// against the real payload (size - 5), never against the length field alone.
std::optional<MessageFrame> ReadHostFrame(std::span<const uint8_t> message);

}  // namespace quennix
