#include "core/wire/cell_bitmap.h"

#include <algorithm>

namespace quennix {
namespace {

void AppendVarint(Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// At most 5 bytes. Accumulated in 64 bits: five 7-bit groups hold 35 bits, and a value that does not
// fit 32 bits must fail instead of wrapping into a plausible run length.
bool ReadVarint(const uint8_t* data, size_t length, size_t& pos, uint32_t& value) {
  uint64_t acc = 0;
  for (int i = 0; i < 5; ++i) {
    if (pos >= length) return false;
    const uint8_t byte = data[pos++];
    acc |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      if (acc > UINT32_MAX) return false;
      value = static_cast<uint32_t>(acc);
      return true;
    }
  }
  return false;  // a sixth byte would follow
}

}  // namespace

Bytes EncodeCellBitmap(const CellBitmap& bitmap) {
  Bytes out;
  bool current = false;  // the first run counts 0-bits, even when it is empty
  uint64_t run = 0;
  for (bool bit : bitmap) {
    if (bit == current) {
      ++run;
      continue;
    }
    AppendVarint(out, run);
    current = bit;
    run = 1;
  }
  AppendVarint(out, run);
  return out;
}

bool DecodeCellBitmap(const uint8_t* mask, size_t length, uint32_t bitCount, CellBitmap& bitmap) {
  CellBitmap bits(bitCount, false);
  size_t pos = 0;
  uint32_t filled = 0;
  bool ones = false;
  bool ok = true;
  while (ok && pos < length) {
    uint32_t run = 0;
    ok = ReadVarint(mask, length, pos, run) && run <= bitCount - filled;
    if (!ok) break;
    if (ones) std::fill_n(bits.begin() + filled, run, true);
    filled += run;
    ones = !ones;
  }
  if (!ok || filled != bitCount) {
    bitmap.clear();
    return false;
  }
  bitmap = std::move(bits);
  return true;
}

}  // namespace quennix
