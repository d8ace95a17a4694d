#pragma once
// Rebuilds one Pavix cell into B, G, R, 255 pixels in rows of exactly width x 4 bytes. Payloads
// come straight from the peer, so every length and index is checked before it is used; a bad
// payload returns false and nothing is written outside the width x height x 4 destination (which
// may hold partial data that the caller discards).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/pavix/pavix_format.h"

struct ZSTD_DCtx_s;

namespace quennix {

class PavixCellDecoder {
 public:
  PavixCellDecoder();
  ~PavixCellDecoder();
  PavixCellDecoder(const PavixCellDecoder&) = delete;
  PavixCellDecoder& operator=(const PavixCellDecoder&) = delete;

  // Modes 0..3 only: a cache reference is resolved by the caller through the cell cache.
  // destination must hold width x height x 4 bytes.
  bool DecodeCell(uint8_t mode, const uint8_t* payload, size_t size, int width, int height, uint8_t* destination);

  // The same, refusing a destination smaller than width x height x 4 bytes.
  bool DecodeCell(uint8_t mode, std::span<const uint8_t> payload, int width, int height,
                  std::span<uint8_t> destination);

  // Reads the wrap byte and yields a body of at most maxBody bytes: in place for a raw body, in
  // the decoder's scratch (valid until the next call) for a zstd one.
  bool Unwrap(const uint8_t* payload, size_t size, size_t maxBody, std::span<const uint8_t>& body);

 private:
  bool DecodeSolid(const uint8_t* payload, size_t size, size_t pixels, uint8_t* destination);
  bool DecodePalette(const uint8_t* payload, size_t size, size_t pixels, uint8_t* destination);
  bool DecodeMed(const uint8_t* payload, size_t size, int width, int height, uint8_t* destination);
  bool DecodeLz4(const uint8_t* payload, size_t size, size_t pixels, uint8_t* destination);

  struct ContextDeleter {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  std::unique_ptr<ZSTD_DCtx_s, ContextDeleter> context_;
  std::vector<uint8_t> scratch_;  // decompressed bodies
};

}  // namespace quennix
