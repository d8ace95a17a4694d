#pragma once
// Little-endian writers that append to a growable byte vector.
#include <cstdint>
#include <span>
#include <vector>

#include "core/wire/message_type.h"

namespace quennix {

using Bytes = std::vector<uint8_t>;

inline void AppendU8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void AppendU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendU64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendI16(Bytes& out, int16_t v) { AppendU16(out, static_cast<uint16_t>(v)); }
inline void AppendI32(Bytes& out, int32_t v) { AppendU32(out, static_cast<uint32_t>(v)); }
inline void AppendBytes(Bytes& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Overwrites a u32 already appended at offset (used to patch lengths and counts afterwards).
inline void StoreU32At(Bytes& out, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The outer frame of every message: type byte, u32 payload length, payload.
Bytes FrameMessage(MessageType type, std::span<const uint8_t> payload);

}  // namespace quennix
