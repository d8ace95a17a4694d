#pragma once
// Decoded NV12 pictures back to BGRA for the pictures that have no GPU renderer (the demo's
// canvas, the test viewer): BT.709 limited range, scaled to the desktop by nearest pixel, painted
// only into the cells the lossless mask marks as video.
#include <cstdint>

namespace quennix {

// nv12: width x height luma rows, then rows of (width + 1) & ~1 interleaved chroma bytes.
// mask: one byte per 64 x 64 cell, row by row (cols x rows), 1 = lossless (left alone).
void PaintNv12IntoVideoCells(const uint8_t* nv12, uint32_t width, uint32_t height, const uint8_t* mask, uint32_t cols,
                             uint32_t rows, uint8_t* bgra, uint32_t desktopWidth, uint32_t desktopHeight);

}  // namespace quennix
