#include "core/fec/xor_parity.h"

#include <algorithm>

namespace quennix {
namespace {

// Separate buffers: lets the compiler use wide loads.
void XorInto(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

}  // namespace

XorParity ComputeXorParity(std::span<const std::span<const uint8_t>> runs) {
  XorParity out;
  size_t longest = 0;
  for (const auto& run : runs) longest = std::max(longest, run.size());
  out.bytes.assign(longest, 0);
  for (const auto& run : runs) {
    out.lengthXor ^= static_cast<uint16_t>(run.size());
    XorInto(out.bytes.data(), run.data(), run.size());
  }
  return out;
}

std::optional<std::vector<uint8_t>> RebuildFromXorParity(
    uint16_t lengthXor, std::span<const uint8_t> parity,
    std::span<const std::span<const uint8_t>> present) {
  std::vector<uint8_t> data(parity.begin(), parity.end());
  uint16_t length = lengthXor;
  for (const auto& run : present) {
    if (run.size() > parity.size()) return std::nullopt;
    length ^= static_cast<uint16_t>(run.size());
    XorInto(data.data(), run.data(), run.size());
  }
  if (length == 0 || length > parity.size()) return std::nullopt;
  data.resize(length);
  return data;
}

}  // namespace quennix
