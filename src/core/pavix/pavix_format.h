#pragma once
// The Pavix cell payload as it travels beside its mode byte. Encoder and decoder both build on
// these definitions, so the wire layout lives in one place. A payload carries neither its mode
// nor the cell size: both sides know them from the cell grid.
#include <cstddef>
#include <cstdint>

namespace quennix {

enum class CellMode : uint8_t {
  Solid = 0,     // exactly 3 bytes: B, G, R
  Palette = 1,   // wrap byte, then the palette body
  Med = 2,       // wrap byte, then the residual plane
  Lz4 = 3,       // one LZ4 block of the packed BGRA rows (decoded, never produced by the host)
  CacheRef = 4,  // exactly 4 bytes: u16 cache slot, u16 tag; resolved by the cell cache
};

constexpr int kPavixMaxSide = 64;
constexpr size_t kPavixMaxPixels = kPavixMaxSide * kPavixMaxSide;

constexpr size_t kSolidPayloadSize = 3;
constexpr size_t kCacheRefPayloadSize = 4;

// First byte of a palette or residual payload.
constexpr uint8_t kWrapRaw = 0;   // the body follows unchanged
constexpr uint8_t kWrapZstd = 1;  // the rest is one zstd frame whose content is the body

constexpr size_t kPaletteMaxColours = 256;
// n - 1, 256 colours of 3 bytes, 4096 indices of 8 bits.
constexpr size_t kPaletteMaxBody = 1 + 3 * kPaletteMaxColours + kPavixMaxPixels;

constexpr bool IsValidCellSize(int width, int height) {
  return width >= 1 && width <= kPavixMaxSide && height >= 1 && height <= kPavixMaxSide;
}

// Bits per packed index for a palette of n colours (2..256). Always divides 8, so no index
// straddles a byte.
constexpr int PaletteIndexBits(size_t colours) {
  return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// Index i of the packed area occupies bits i x b .. i x b + b - 1, counted from the least
// significant bit of the first byte; the spare high bits of the last byte are zero.
constexpr size_t PackedIndexBytes(size_t pixels, int bits) { return (pixels * static_cast<size_t>(bits) + 7) / 8; }

constexpr size_t PaletteBodySize(size_t colours, size_t pixels) {
  return 1 + 3 * colours + PackedIndexBytes(pixels, PaletteIndexBits(colours));
}

constexpr size_t MedPlaneSize(size_t pixels) { return 3 * pixels; }

// The median edge detector over the left, upper and upper-left neighbours of one channel. In the
// middle case L + U - UL lies between L and U, so it never leaves 0..255. Written as selects, which
// compile without branches.
inline uint8_t MedPredict(uint8_t left, uint8_t up, uint8_t upLeft) {
  const uint8_t lo = left < up ? left : up;
  const uint8_t hi = left < up ? up : left;
  const uint8_t gradient = static_cast<uint8_t>(left + up - upLeft);
  return upLeft >= hi ? lo : upLeft <= lo ? hi : gradient;
}

}  // namespace quennix
