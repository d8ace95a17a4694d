#include "platform/h264_sps.h"

#include "platform/h264_bit_reader.h"

namespace quennix {
namespace {

// The profiles whose SPS carries chroma format, bit depths and scaling lists, as libavcodec reads
// them: a different set would read the picture size from other bits than the decoder does.
bool HasChromaFields(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 144:
      return true;
    default:
      return false;
  }
}

void SkipScalingList(H264BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !r.failed; ++j) {
    if (next != 0) next = (last + r.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

std::optional<H264Sps> ParseH264Sps(const uint8_t* rbsp, size_t size) {
  H264BitReader r(rbsp, size);
  H264Sps s;
  const uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  r.Ue();      // seq_parameter_set_id
  if (HasChromaFields(profile)) {
    const uint32_t chroma = r.Ue();
    if (chroma > 3) return std::nullopt;
    if (chroma == 3) r.Bit();
    r.Ue();  // bit depths
    r.Ue();
    r.Bit();
    if (r.Bit()) {
      for (int k = 0; k < (chroma == 3 ? 12 : 8); ++k) {
        if (r.Bit()) SkipScalingList(r, k < 6 ? 16 : 64);
      }
    }
  }
  s.log2MaxFrameNum = r.Ue() + 4;
  s.pocType = r.Ue();
  if (s.pocType == 0) {
    s.log2MaxPocLsb = r.Ue() + 4;
  } else if (s.pocType == 1) {
    s.deltaPicOrderAlwaysZero = r.Bit() != 0;
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    if (cycle > 255) return std::nullopt;
    for (uint32_t k = 0; k < cycle && !r.failed; ++k) r.Se();
  } else if (s.pocType > 2) {
    return std::nullopt;
  }
  r.Ue();   // max_num_ref_frames
  r.Bit();  // gaps_in_frame_num_value_allowed_flag
  const uint64_t widthMbs = uint64_t{r.Ue()} + 1;
  const uint64_t mapUnits = uint64_t{r.Ue()} + 1;
  s.frameMbsOnly = r.Bit() != 0;
  const uint64_t heightMbs = mapUnits * (s.frameMbsOnly ? 1 : 2);
  if (r.failed || s.log2MaxFrameNum > 16 || s.log2MaxPocLsb > 16 || widthMbs > UINT32_MAX || heightMbs > UINT32_MAX)
    return std::nullopt;
  s.widthMbs = static_cast<uint32_t>(widthMbs);
  s.heightMbs = static_cast<uint32_t>(heightMbs);
  return s;
}

}  // namespace quennix
