#pragma once
#include <cstddef>
#include <cstdint>

namespace quennix {

// A cache-reference payload: exactly 4 bytes, u16 cache slot then u16 tag, little-endian.
bool ParseCacheReference(const uint8_t* payload, size_t size, uint16_t& slot, uint16_t& tag);

}  // namespace quennix
