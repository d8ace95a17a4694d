#pragma once
// Palette detection and index packing of Pavix palette cells.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quennix {

// Scans the cell row by row and gives every pixel the index of its colour (B, G, R; alpha is
// ignored) in order of first occurrence. indices must hold width x height bytes; colours receives
// B, G, R per colour. Returns the number of colours, or 0 when the cell has more than 256 (the
// scan stops at the 257th). Allocates nothing beyond the colour list's capacity.
size_t CollectPalette(const uint8_t* pixels, size_t rowPitch, int width, int height, uint8_t* indices,
                      std::vector<uint8_t>& colours);

// Appends the indices packed LSB-first at bits (1, 2, 4 or 8) per index; spare high bits of the
// last byte are zero.
void AppendPackedIndices(std::span<const uint8_t> indices, int bits, std::vector<uint8_t>& out);

}  // namespace quennix
