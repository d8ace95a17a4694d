#pragma once
// Transport sequence numbers are u32 and wrap after 2^32 messages: they are compared by their
// distance, so that the number after 0xFFFFFFFF (0) counts as newer, not as the oldest.
#include <cstdint>

namespace quennix {

// True when a comes after b: the forward distance from b to a is below half the number space.
constexpr bool SeqAfter(uint32_t a, uint32_t b) { return a != b && a - b < 0x80000000u; }
constexpr bool SeqBefore(uint32_t a, uint32_t b) { return SeqAfter(b, a); }
constexpr uint32_t SeqNewer(uint32_t a, uint32_t b) { return SeqAfter(a, b) ? a : b; }

}  // namespace quennix
