#include "core/gf256.h"

namespace quennix {
namespace {

GaloisTables BuildTables() {
  GaloisTables t{};
  unsigned value = 1;
  for (unsigned i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<uint8_t>(value);
    t.log[value] = static_cast<uint8_t>(i);
    value <<= 1;
    if (value > 255) value ^= 0x11d;
  }
  for (unsigned i = 255; i < 512; ++i) t.exp[i] = t.exp[i - 255];
  t.log[0] = 0;
  return t;
}

}  // namespace

const GaloisTables& Galois() {
  static const GaloisTables tables = BuildTables();
  return tables;
}

void GfMulAddInto(uint8_t* dst, const uint8_t* src, size_t n, uint8_t c) {
  if (c == 0) return;
  const GaloisTables& t = Galois();
  if (c == 1) {
    for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
    return;
  }
  const unsigned logC = t.log[c];
  if (n < 256) {
    for (size_t i = 0; i < n; ++i) {
      if (src[i] != 0) dst[i] ^= t.exp[logC + t.log[src[i]]];
    }
    return;
  }
  // Long runs build one 256-entry product row first: the inner loop is then a single look-up
  // per byte, and the row's entry for 0 is 0, which is the same as skipping zero bytes.
  uint8_t row[256];
  row[0] = 0;
  for (unsigned x = 1; x < 256; ++x) row[x] = t.exp[logC + t.log[x]];
  for (size_t i = 0; i < n; ++i) dst[i] ^= row[src[i]];
}

void GfScaleInPlace(uint8_t* dst, size_t n, uint8_t c) {
  if (c == 1) return;
  for (size_t i = 0; i < n; ++i) dst[i] = GfMul(dst[i], c);
}

}  // namespace quennix
