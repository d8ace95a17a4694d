#pragma once
// Exp-Golomb bit reader over the RBSP of one H.264 NAL unit; reading past the end sets failed and
// yields zeros, so a parser reads on and checks failed once at the end.
#include <cstddef>
#include <cstdint>

namespace quennix {

class H264BitReader {
 public:
  H264BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}

  uint32_t Bit();
  uint32_t Bits(uint32_t n);
  uint32_t Ue();
  int32_t Se();

  bool failed = false;

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
};

}  // namespace quennix
