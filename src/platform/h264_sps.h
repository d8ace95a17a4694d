#pragma once
// What the readers of an H.264 stream need from a sequence parameter set: the sizes of the fields
// that slice headers depend on, and the picture size in macroblocks.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quennix {

struct H264Sps {
  uint32_t log2MaxFrameNum = 4;
  uint32_t pocType = 0;
  uint32_t log2MaxPocLsb = 4;
  bool deltaPicOrderAlwaysZero = false;
  bool frameMbsOnly = true;
  uint32_t widthMbs = 0;   // of the coded frame
  uint32_t heightMbs = 0;  // of the coded frame (twice the map units of a field-coded stream)
};

// From the RBSP of an SPS NAL unit (after its header byte, unescaped); nothing when it is cut
// short or holds values no decoder takes.
std::optional<H264Sps> ParseH264Sps(const uint8_t* rbsp, size_t size);

}  // namespace quennix
