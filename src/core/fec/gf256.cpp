#include "core/fec/gf256.h"

#include <array>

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

namespace {

// Every product a x b, so the inner loops are one look-up per byte; its row for 0 is all zero,
// which is the same as skipping zero bytes. 64 KiB, built once like the tables.
using ProductTable = std::array<std::array<uint8_t, 256>, 256>;

const ProductTable& Products() {
  static const ProductTable table = [] {
    ProductTable t{};
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned b = 0; b < 256; ++b) t[a][b] = GfMul(uint8_t(a), uint8_t(b));
    }
    return t;
  }();
  return table;
}

}  // namespace

void GfMulAddInto(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n, uint8_t c) {
  if (c == 0) return;
  if (c == 1) {
    for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
    return;
  }
  const uint8_t* row = Products()[c].data();
  for (size_t i = 0; i < n; ++i) dst[i] ^= row[src[i]];
}

void GfScaleInPlace(uint8_t* dst, size_t n, uint8_t c) {
  if (c == 1) return;
  const uint8_t* row = Products()[c].data();
  for (size_t i = 0; i < n; ++i) dst[i] = row[dst[i]];
}

}  // namespace quennix
