#include "core/pavix/pavix_cell_decoder.h"

#include <lz4.h>
#include <zstd.h>

#include <climits>
#include <cstring>

#include "core/pavix/pavix_med.h"

namespace quennix {
namespace {

// The little-endian magic number of a zstd frame; anything else (skippable or legacy frames) is
// not a body our peer produces.
constexpr uint8_t kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

// Writes palette[index] with A = 255 for every packed index; false when any index is not below the
// number of colours (the cell is then discarded whole, so the check is made once at the end and the
// loop has no branches). The packed area holds exactly ceil(pixels x bits / 8) bytes.
template <int kBits>
bool ExpandIndices(const uint8_t* packed, size_t pixels, const uint8_t* palette, size_t colours,
                   uint8_t* destination) {
  constexpr size_t kPerByte = 8 / kBits;
  constexpr unsigned kMask = (1u << kBits) - 1;
  uint8_t pixel[kMask + 1][4] = {};  // entries from colours on are only written for rejected cells
  for (size_t c = 0; c < colours; ++c) {
    std::memcpy(pixel[c], palette + 3 * c, 3);
    pixel[c][3] = 255;
  }
  unsigned bad = 0;
  const auto put = [&](unsigned byte, size_t k, size_t i) {
    const unsigned index = (byte >> (k * kBits)) & kMask;
    bad |= index >= colours;
    std::memcpy(destination + 4 * i, pixel[index], 4);
  };
  const size_t fullBytes = pixels / kPerByte;  // the inner loop of constant length unrolls
  for (size_t n = 0; n < fullBytes; ++n) {
    for (size_t k = 0; k < kPerByte; ++k) put(packed[n], k, n * kPerByte + k);
  }
  for (size_t i = fullBytes * kPerByte, k = 0; i < pixels; ++i, ++k) put(packed[fullBytes], k, i);
  return bad == 0;
}

}  // namespace

void PavixCellDecoder::ContextDeleter::operator()(ZSTD_DCtx_s* context) const { ZSTD_freeDCtx(context); }

PavixCellDecoder::PavixCellDecoder() : context_(ZSTD_createDCtx()) {
  scratch_.resize(MedPlaneSize(kPavixMaxPixels));  // the largest body of either mode
}

PavixCellDecoder::~PavixCellDecoder() = default;

bool PavixCellDecoder::DecodeCell(uint8_t mode, const uint8_t* payload, size_t size, int width, int height,
                                  uint8_t* destination) {
  if (payload == nullptr || destination == nullptr || !IsValidCellSize(width, height)) return false;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  switch (static_cast<CellMode>(mode)) {
    case CellMode::Solid: return DecodeSolid(payload, size, pixels, destination);
    case CellMode::Palette: return DecodePalette(payload, size, pixels, destination);
    case CellMode::Med: return DecodeMed(payload, size, width, height, destination);
    case CellMode::Lz4: return DecodeLz4(payload, size, pixels, destination);
    default: return false;
  }
}

bool PavixCellDecoder::DecodeCell(uint8_t mode, std::span<const uint8_t> payload, int width, int height,
                                  std::span<uint8_t> destination) {
  if (!IsValidCellSize(width, height)) return false;
  if (destination.size() < 4 * static_cast<size_t>(width) * static_cast<size_t>(height)) return false;
  return DecodeCell(mode, payload.data(), payload.size(), width, height, destination.data());
}

bool PavixCellDecoder::Unwrap(const uint8_t* payload, size_t size, size_t maxBody, std::span<const uint8_t>& body) {
  if (payload == nullptr || size == 0) return false;
  const uint8_t* rest = payload + 1;
  const size_t restSize = size - 1;
  if (payload[0] == kWrapRaw) {
    if (restSize > maxBody) return false;
    body = {rest, restSize};
    return true;
  }
  if (payload[0] != kWrapZstd || !context_ || maxBody > scratch_.size()) return false;
  if (restSize < sizeof kZstdMagic || std::memcmp(rest, kZstdMagic, sizeof kZstdMagic) != 0) return false;
  // The capacity bounds the content: a frame that would grow past maxBody is an error.
  const size_t produced = ZSTD_decompressDCtx(context_.get(), scratch_.data(), maxBody, rest, restSize);
  if (ZSTD_isError(produced)) return false;
  body = {scratch_.data(), produced};
  return true;
}

bool PavixCellDecoder::DecodeSolid(const uint8_t* payload, size_t size, size_t pixels, uint8_t* destination) {
  if (size != kSolidPayloadSize) return false;
  const uint8_t pixel[4] = {payload[0], payload[1], payload[2], 255};
  for (size_t i = 0; i < pixels; ++i) std::memcpy(destination + 4 * i, pixel, 4);
  return true;
}

bool PavixCellDecoder::DecodePalette(const uint8_t* payload, size_t size, size_t pixels, uint8_t* destination) {
  std::span<const uint8_t> body;
  if (!Unwrap(payload, size, kPaletteMaxBody, body)) return false;
  if (body.empty() || body[0] == 0) return false;
  const size_t colours = static_cast<size_t>(body[0]) + 1;
  if (body.size() != PaletteBodySize(colours, pixels)) return false;
  const uint8_t* palette = body.data() + 1;
  const uint8_t* packed = palette + 3 * colours;
  switch (PaletteIndexBits(colours)) {
    case 1: return ExpandIndices<1>(packed, pixels, palette, colours, destination);
    case 2: return ExpandIndices<2>(packed, pixels, palette, colours, destination);
    case 4: return ExpandIndices<4>(packed, pixels, palette, colours, destination);
    default: return ExpandIndices<8>(packed, pixels, palette, colours, destination);
  }
}

bool PavixCellDecoder::DecodeMed(const uint8_t* payload, size_t size, int width, int height, uint8_t* destination) {
  const size_t expected = MedPlaneSize(static_cast<size_t>(width) * static_cast<size_t>(height));
  std::span<const uint8_t> body;
  if (!Unwrap(payload, size, expected, body) || body.size() != expected) return false;
  RebuildMedPixels(body.data(), width, height, destination);
  return true;
}

bool PavixCellDecoder::DecodeLz4(const uint8_t* payload, size_t size, size_t pixels, uint8_t* destination) {
  if (size == 0 || size > static_cast<size_t>(INT_MAX)) return false;
  const int expected = static_cast<int>(4 * pixels);
  const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(payload), reinterpret_cast<char*>(destination),
                                           static_cast<int>(size), expected);
  if (produced != expected) return false;
  for (size_t i = 0; i < pixels; ++i) destination[4 * i + 3] = 255;
  return true;
}

}  // namespace quennix
