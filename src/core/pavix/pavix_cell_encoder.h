#pragma once
// Compresses one cell (at most 64 x 64 BGRA pixels) into a Pavix payload. One encoder per
// encoding thread: it owns a zstd context and scratch storage that it reuses for every cell, so a
// cell costs no allocation once the scratch has grown.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/pavix/pavix_format.h"

struct ZSTD_CCtx_s;

namespace quennix {

class PavixCellEncoder {
 public:
  PavixCellEncoder();
  ~PavixCellEncoder();
  PavixCellEncoder(const PavixCellEncoder&) = delete;
  PavixCellEncoder& operator=(const PavixCellEncoder&) = delete;

  // The zstd level of the next cells (1, 6 or 12 in practice; default 1). Changing it needs no
  // new context.
  void SetLevel(int level) { level_ = level; }
  int Level() const { return level_; }

  // Chooses the mode and fills out with the payload: solid, palette (2..16 colours at once),
  // else the shorter of palette and residuals (the palette on a tie). fast asks for LZ4 of the raw
  // pixels instead. pixels is B, G, R, A per pixel, rows rowPitch bytes apart; width and height
  // must lie in 1..64, otherwise out is left empty (as it is when LZ4 fails).
  CellMode EncodeCell(const uint8_t* pixels, size_t rowPitch, int width, int height, std::vector<uint8_t>& out,
                      bool fast = false);

  // False when the cell has more than 256 colours. Otherwise out holds the solid payload (one
  // colour) or the wrapped palette payload.
  bool EncodePalette(const uint8_t* pixels, size_t rowPitch, int width, int height, std::vector<uint8_t>& out);

  // out receives the wrapped residual payload.
  void EncodeMed(const uint8_t* pixels, size_t rowPitch, int width, int height, std::vector<uint8_t>& out);

  // out = wrap byte 1 and a zstd frame of body when that is strictly shorter than body, else wrap
  // byte 0 and body. body must not alias out.
  void WrapZstd(std::span<const uint8_t> body, std::vector<uint8_t>& out);

 private:
  CellMode EncodeLz4(const uint8_t* pixels, size_t rowPitch, int width, int height, std::vector<uint8_t>& out);

  struct ContextDeleter {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  std::unique_ptr<ZSTD_CCtx_s, ContextDeleter> context_;
  int level_ = 1;
  std::vector<uint8_t> indices_;   // one palette index per pixel
  std::vector<uint8_t> colours_;   // B, G, R per palette colour
  std::vector<uint8_t> body_;      // the palette body or residual plane before wrapping
  std::vector<uint8_t> second_;    // the residual payload while it competes with the palette
  std::vector<uint8_t> packed_;    // packed rows for LZ4
};

}  // namespace quennix
