/*
 * Reads bits most significant first; the wider readers are built on Bit, so its failed flag covers
 * them too.
 */
#include "platform/h264_bit_reader.h"

namespace quennix {

uint32_t H264BitReader::Bit() {
  if (pos_ >= bits_) {
    failed = true;
    return 0;
  }
  const uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
  ++pos_;
  return b;
}

uint32_t H264BitReader::Bits(uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = v << 1 | Bit();
  return v;
}

uint32_t H264BitReader::Ue() {
  uint32_t zeros = 0;
  while (Bit() == 0 && !failed) {
    if (++zeros > 31) {
      failed = true;
      return 0;
    }
  }
  // The loop has already taken the 1 bit: 00101 gives two zeros, then 3 + Bits(2) = 3 + 1 = 4.
  return zeros == 0 ? 0 : (1u << zeros) - 1 + Bits(zeros);
}

int32_t H264BitReader::Se() {
  const uint32_t v = Ue();
  return (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
}

}  // namespace quennix
