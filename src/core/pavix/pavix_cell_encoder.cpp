/*
 * Codes one cell of BGRA pixels as a payload and reports the mode it chose. The palette is tried
 * first, the residual plane only for cells of more than 16 colours, and LZ4 only on request.
 * Palette bodies and residual planes are both built in body_ and go through WrapZstd, which adds
 * the wrap byte. Calls overwrite these shared buffers, so one encoder must not run on two threads
 * at once.
 */
#include "core/pavix/pavix_cell_encoder.h"

#include <lz4.h>
#include <zstd.h>

#include <cstring>

#include "core/pavix/pavix_med.h"
#include "core/pavix/pavix_palette.h"

namespace quennix {
namespace {

// Up to 16 colours (a colour list under 51 bytes) the palette wins so often on text and UI areas
// that residual coding is not tried.
constexpr size_t kPaletteOnlyColours = 16;

}  // namespace

void PavixCellEncoder::ContextDeleter::operator()(ZSTD_CCtx_s* context) const { ZSTD_freeCCtx(context); }

PavixCellEncoder::PavixCellEncoder() : context_(ZSTD_createCCtx()) {
  indices_.reserve(kPavixMaxPixels);
  colours_.reserve(3 * kPaletteMaxColours);
  // The residual plane is the largest body: 3 x 4096 = 12288 bytes against 4865 for a palette
  // body.
  body_.reserve(MedPlaneSize(kPavixMaxPixels));
}

PavixCellEncoder::~PavixCellEncoder() = default;

CellMode PavixCellEncoder::EncodeCell(const uint8_t* pixels, size_t rowPitch, int width, int height,
                                      std::vector<uint8_t>& out, bool fast) {
  out.clear();
  if (pixels == nullptr || !IsValidCellSize(width, height)) return CellMode::Solid;
  if (fast) return EncodeLz4(pixels, rowPitch, width, height, out);

  const bool palette = EncodePalette(pixels, rowPitch, width, height, out);
  // EncodePalette leaves 3 bytes per colour in colours_, so a size of 3 means one colour and out
  // already holds the bare B, G, R.
  if (palette && colours_.size() == 3) return CellMode::Solid;
  if (palette && colours_.size() <= 3 * kPaletteOnlyColours) return CellMode::Palette;

  EncodeMed(pixels, rowPitch, width, height, second_);
  // A failed palette leaves out empty, which would win any comparison of sizes, so palette is
  // tested first.
  if (!palette || second_.size() < out.size()) {
    out.swap(second_);  // both keep their storage for the next cell
    return CellMode::Med;
  }
  return CellMode::Palette;
}

bool PavixCellEncoder::EncodePalette(const uint8_t* pixels, size_t rowPitch, int width, int height,
                                     std::vector<uint8_t>& out) {
  out.clear();
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  indices_.resize(count);
  const size_t colours = CollectPalette(pixels, rowPitch, width, height, indices_.data(), colours_);
  if (colours == 0) return false;
  if (colours == 1) {
    out.assign(colours_.begin(), colours_.end());
    return true;
  }
  body_.clear();
  // Stored as n - 1 so that 256 fits in a byte; 5 colours store 4 and take 4 bits per index.
  body_.push_back(static_cast<uint8_t>(colours - 1));
  body_.insert(body_.end(), colours_.begin(), colours_.end());
  AppendPackedIndices(indices_, PaletteIndexBits(colours), body_);
  WrapZstd(body_, out);
  return true;
}

void PavixCellEncoder::EncodeMed(const uint8_t* pixels, size_t rowPitch, int width, int height,
                                 std::vector<uint8_t>& out) {
  body_.resize(MedPlaneSize(static_cast<size_t>(width) * static_cast<size_t>(height)));
  ComputeMedResiduals(pixels, rowPitch, width, height, body_.data());
  WrapZstd(body_, out);
}

void PavixCellEncoder::WrapZstd(std::span<const uint8_t> body, std::vector<uint8_t>& out) {
  // Compress straight into the output after the wrap byte; fall back to the raw body when zstd
  // fails or does not shrink it.
  out.resize(1 + ZSTD_compressBound(body.size()));
  size_t compressed = 0;
  if (context_) {
    compressed = ZSTD_compressCCtx(context_.get(), out.data() + 1, out.size() - 1, body.data(), body.size(), level_);
  }
  // Without a context compressed is still 0, which passes the other two tests, so context_ is
  // checked again.
  if (context_ && !ZSTD_isError(compressed) && compressed < body.size()) {
    out[0] = kWrapZstd;
    out.resize(1 + compressed);
    return;
  }
  out.resize(1 + body.size());
  out[0] = kWrapRaw;
  if (!body.empty()) std::memcpy(out.data() + 1, body.data(), body.size());
}

CellMode PavixCellEncoder::EncodeLz4(const uint8_t* pixels, size_t rowPitch, int width, int height,
                                     std::vector<uint8_t>& out) {
  const size_t rowBytes = 4 * static_cast<size_t>(width);
  packed_.resize(rowBytes * static_cast<size_t>(height));
  // Row gaps are dropped because the decoder expects exactly 4 bytes per pixel.
  for (int y = 0; y < height; ++y) {
    std::memcpy(packed_.data() + y * rowBytes, pixels + static_cast<size_t>(y) * rowPitch, rowBytes);
  }
  const int source = static_cast<int>(packed_.size());
  out.resize(static_cast<size_t>(LZ4_compressBound(source)));
  const int written = LZ4_compress_default(reinterpret_cast<const char*>(packed_.data()),
                                           reinterpret_cast<char*>(out.data()), source, static_cast<int>(out.size()));
  // LZ4 returns 0 on failure; the empty out is then the only sign of it, since the mode is Lz4
  // either way.
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return CellMode::Lz4;
}

}  // namespace quennix
