#pragma once
// The cell-coverage mask: a bitmap over the cell grid (bit i = cell id i) written as alternating
// run lengths, 0-runs first, each an unsigned LEB128 varint.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/wire/byte_writer.h"

namespace quennix {

using CellBitmap = std::vector<bool>;

// The mask bytes of a bitmap; an empty bitmap gives the single byte 0.
Bytes EncodeCellBitmap(const CellBitmap& bitmap);

// Fills bitmap with exactly bitCount bits from the mask. Fails (and leaves bitmap empty) when a
// varint is longer than 5 bytes, is cut off, holds more than 32 bits, a run overshoots, or the runs
// do not add up to exactly bitCount.
bool DecodeCellBitmap(const uint8_t* mask, size_t length, uint32_t bitCount, CellBitmap& bitmap);

}  // namespace quennix
