#pragma once
// How much parity protects a group of sequenced messages, from the measured loss and round-trip
// time. One rule for tiles and for video fragments: the capture loop calls ChooseFecRatio once per
// tile batch (strong = true), the video layer once per frame (strong = the viewer's strong-FEC bit).
//
// A ratio is 16 bits: low byte = data messages per parity group (1..32), high byte = parity
// messages per group (1..4); 0 = no parity. Any other value counts as 0.
#include <cstdint>

namespace quennix {

inline constexpr uint32_t FecGroupSize(uint16_t ratio) { return ratio & 0xFFu; }
inline constexpr uint32_t FecParityCount(uint16_t ratio) { return ratio >> 8; }
inline constexpr bool FecRatioUsable(uint16_t ratio) {
  return FecGroupSize(ratio) >= 1 && FecGroupSize(ratio) <= 32 && FecParityCount(ratio) >= 1 &&
         FecParityCount(ratio) <= 4;
}

// lossFraction 0..1, rttUs the viewer's round-trip time.
uint16_t ChooseFecRatio(double lossFraction, uint64_t rttUs, bool strong);

}  // namespace quennix
