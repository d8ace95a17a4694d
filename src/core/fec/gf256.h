#pragma once
// Arithmetic in GF(2^8) with the reducing polynomial 0x11d and generator 2, shared by the
// Reed-Solomon erasure code of both peers: the tables must match bit for bit on each side.
#include <cstddef>
#include <cstdint>

namespace quennix {

struct GaloisTables {
  // exp is doubled (exp[i] = exp[i - 255] for i >= 255) so exp[log a + log b] needs no reduction.
  uint8_t exp[512];
  uint8_t log[256];  // log[0] is 0 and never used
};

// Built once on first use (thread-safe local static), read-only afterwards.
const GaloisTables& Galois();

inline uint8_t GfMul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  const GaloisTables& t = Galois();
  return t.exp[t.log[a] + t.log[b]];
}

// The inverse of a non-zero element; 0 has none and yields 0.
inline uint8_t GfInverse(uint8_t a) {
  if (a == 0) return 0;
  const GaloisTables& t = Galois();
  return t.exp[255 - t.log[a]];
}

// dst[i] ^= c x src[i] for i < n (dst and src must not overlap).
void GfMulAddInto(uint8_t* dst, const uint8_t* src, size_t n, uint8_t c);

// dst[i] = c x dst[i] for i < n.
void GfScaleInPlace(uint8_t* dst, size_t n, uint8_t c);

}  // namespace quennix
