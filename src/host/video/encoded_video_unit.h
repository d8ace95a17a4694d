#pragma once
// The per-frame options the video layer gives the H.264 encoder, and one access unit it gets back.
#include <cstdint>
#include <vector>

namespace quennix {

struct EncodeRequest {
  bool forceKeyframe = false;
  bool lowQualityKeyframe = false;  // with forceKeyframe: a small key frame
  int32_t markLtrSlot = -1;         // advisory: the encoder picks the slot it marks
  uint16_t useLtrBitmap = 0;        // bit i: predict from long-term slot i (recovery)
};

struct EncodedVideoUnit {
  std::vector<uint8_t> bytes;  // Annex B, the sequence header in front of a key frame that lacked it
  bool keyframe = false;
  uint32_t width = 0, height = 0;
  int64_t captureTimeUs = 0;
  int64_t outputTimeUs = 0;
  uint8_t ltrInfoValid = 0;
  uint16_t ltrIndex = 0xFFFF;  // the long-term slot this picture occupies
  uint16_t ltrBitmap = 0;      // the long-term slots it references
};

}  // namespace quennix
