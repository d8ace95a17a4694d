#pragma once
// Plain XOR parity over one group of data runs of unequal length: rebuilds any single lost run.
// Works on the data bytes only (for video fragments: the bytes after the 13-byte header).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quennix {

struct XorParity {
  uint16_t lengthXor = 0;       // XOR of every run's length as u16
  std::vector<uint8_t> bytes;   // XOR of every run zero-padded to the longest; size = longest
};

XorParity ComputeXorParity(std::span<const std::span<const uint8_t>> runs);

// Rebuilds the one missing run from the parity and every present run. Nothing when the rebuilt
// length is 0 or longer than the parity bytes, or a present run is longer than the parity bytes
// (such a group cannot come from our builder).
std::optional<std::vector<uint8_t>> RebuildFromXorParity(
    uint16_t lengthXor, std::span<const uint8_t> parity,
    std::span<const std::span<const uint8_t>> present);

}  // namespace quennix
