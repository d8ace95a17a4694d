#pragma once
// Reads, from H.264 Annex-B output, what a picture does with long-term references: the slot it
// was stored in (long_term_frame_idx) and the long-term slots it predicts from. The encoder
// wrapper uses it on its own output, so the video layer learns which slot the encoder really
// used instead of trusting what it asked for. Parameter sets seen in the stream are remembered.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/h264_sps.h"

namespace quennix {

struct H264ReferenceInfo {
  bool idr = false;
  uint32_t idrPicId = 0;    // of the last IDR up to this picture
  uint32_t frameNum = 0;    // frame_num of the picture
  int32_t markedSlot = -1;  // long_term_frame_idx given to the picture; -1 none
  uint16_t referencedSlots = 0;  // bit i: a long-term reference of slot i is used
};

class H264ReferenceReader {
 public:
  // The information of the first slice in the unit; nothing without a readable slice (or before
  // its parameter sets were seen).
  std::optional<H264ReferenceInfo> Read(const uint8_t* data, size_t size);

 private:
  struct Pps {
    bool valid = false;
    bool bottomFieldPicOrder = false;
    bool redundantPicCnt = false;
    bool weightedPred = false;
    uint32_t numRefIdxL0 = 1;
  };
  void ReadPps(const uint8_t* rbsp, size_t size);
  std::optional<H264ReferenceInfo> ReadSlice(const uint8_t* rbsp, size_t size, uint32_t nalType, uint32_t refIdc);

  std::optional<H264Sps> sps_;
  Pps pps_;
  uint32_t idrPicId_ = 0;
};

}  // namespace quennix
