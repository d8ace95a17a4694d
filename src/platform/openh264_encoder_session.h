#pragma once
// openh264 as an H264EncoderSession: the software encoder of this system. It runs in real-time
// camera usage, the one in which it honours long-term references (screen-content usage turns them
// off). openh264 picks the long-term slot itself and marks a new one only after the previous mark
// was confirmed, so the session confirms each mark as soon as it reads it from its own output and
// reports which slot every picture really holds and uses. Quality mode is its quality rate control
// with the quality value bounding the quantiser.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/h264_encoder_session.h"
#include "platform/h264_reference_info.h"

class ISVCEncoder;

namespace quennix {

class OpenH264EncoderSession : public H264EncoderSession {
 public:
  static constexpr const char* kFriendlyName = "openh264 H.264 Encoder";

  OpenH264EncoderSession();
  ~OpenH264EncoderSession() override;

  bool IsSupported(H264Property property) const override;
  uint32_t SetValue(H264Property property, uint32_t value) override;
  uint32_t SetOutputType(const H264StreamType& type) override;
  uint32_t SetInputType(const H264StreamType& type) override;
  uint32_t BeginStreaming() override;
  std::vector<uint8_t> SequenceHeader() const override { return sequenceHeader_; }
  uint32_t Encode(const I420Picture& picture, int64_t timeUs, std::vector<H264EncodedUnit>& out) override;
  void Shutdown() override;

  // The quantiser the quality value aims at: 1 gives 51, 80 gives 24, 100 gives 18.
  static int QpForQuality(uint32_t quality);

 private:
  uint32_t ApplyQpBounds();
  void RequestRecovery(uint16_t slots);
  void NoteReferences(H264EncodedUnit& unit);

  ISVCEncoder* encoder_ = nullptr;
  bool streaming_ = false;
  H264StreamType output_, input_;
  bool haveOutput_ = false, haveInput_ = false;
  int rcMode_ = 1;  // RC_BITRATE_MODE
  uint32_t meanBitrate_ = 0, maxBitrate_ = 0;
  uint32_t gop_ = 0;
  bool ltr_ = false;
  uint32_t quality_ = 0;  // 0: not set
  uint32_t minQp_ = 0;
  int appliedMinQp_ = -1, appliedMaxQp_ = -1;
  std::vector<uint8_t> sequenceHeader_;
  H264ReferenceReader reader_;
  std::array<int64_t, 2> slotFrameNum_{-1, -1};
  uint32_t lastFrameNum_ = 0;
  uint32_t idrPicId_ = 0;
};

}  // namespace quennix
