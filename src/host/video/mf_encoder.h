#pragma once
// The H.264 encoder of the host's video layer: finds an encoder (hardware first, software only
// when allowed), configures it for low latency, no B-frames, no periodic key frames, rate control
// and long-term references, converts each BGRA capture to 4:2:0 at the encode size and collects the
// access units. A software encoder runs in quality mode: its quality follows a byte budget per
// frame. Every call runs on the capture thread (the final Release after it was joined).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/video/encoded_video_unit.h"
#include "platform/frame_image.h"
#include "platform/h264_encoder_session.h"
#include "platform/i420_converter.h"

namespace quennix {

class MfEncoder {
 public:
  static constexpr uint32_t kDefaultFps = 60;
  static constexpr uint32_t kDefaultBitrate = 6000000;
  static constexpr int32_t kDefaultQuality = 15;
  static constexpr uint64_t kBitrateHoldUs = 500000;

  // The catalog lists the encoders to search; it must outlive the encoder.
  explicit MfEncoder(H264EncoderCatalog& catalog);
  ~MfEncoder();
  MfEncoder(const MfEncoder&) = delete;
  MfEncoder& operator=(const MfEncoder&) = delete;

  // Encode size 0 takes the source size. True when an encoder is configured and streaming.
  bool Initialize(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t fps, uint32_t bitrate, uint32_t encodeWidth,
                  uint32_t encodeHeight, bool requireHardware);
  // fps 0 keeps the frame rate.
  bool SetBitrate(uint32_t bitrate, uint32_t fps = 0);
  void Release();
  // The picture must have the source size; appends the units that came out.
  bool EncodeFrame(const FrameImagePtr& texture, int64_t captureTimeUs, std::vector<EncodedVideoUnit>& units,
                   const EncodeRequest& request);

  bool IsOpen() const { return session_ != nullptr; }
  bool hardware() const { return hardware_; }
  bool async() const { return false; }  // no encoder here works asynchronously
  bool zeroCopy() const { return false; }  // no GPU textures to hand over
  uint32_t ltrSlots() const { return ltrSlots_; }
  const std::string& name() const { return name_; }
  uint32_t sourceWidth() const { return sourceWidth_; }
  uint32_t sourceHeight() const { return sourceHeight_; }
  uint32_t encodeWidth() const { return encodeWidth_; }
  uint32_t encodeHeight() const { return encodeHeight_; }
  uint32_t fps() const { return fps_; }
  uint32_t bitrate() const { return bitrate_; }
  bool qualityMode() const { return qualityMode_; }
  int32_t quality() const { return quality_; }
  uint32_t bytesPerFrameTarget() const { return bytesPerFrameTarget_; }
  bool minQpRaised() const { return minQpRaised_; }
  const std::vector<uint8_t>& sequenceHeader() const { return sequenceHeader_; }

  // The quality step for a frame of bytes against a budget of target bytes.
  static int32_t QualityStep(uint64_t bytes, uint32_t target);
  // Whether a start code with a sequence parameter set begins within the first 64 bytes.
  static bool HasSequenceHeader(const std::vector<uint8_t>& bytes);

 private:
  bool CreateVideoProcessor();
  bool FindEncoder(bool requireHardware);
  void TryActivations(std::vector<H264EncoderCandidate>& candidates, bool hardware, const char* kind);
  bool ActivateEncoder(H264EncoderCandidate& candidate, bool hardware);
  bool ConfigureEncoder();
  void ApplyRateControl(bool log);
  void SetCodecValue(H264Property property, uint32_t value);
  void ShutdownTransform();
  void DrainOutput(std::vector<H264EncodedUnit>& out, int64_t captureTimeUs, std::vector<EncodedVideoUnit>& units);

  H264EncoderCatalog& catalog_;
  std::unique_ptr<H264EncoderSession> session_;
  I420Converter converter_;
  I420Picture picture_;
  std::vector<H264EncodedUnit> scratch_;
  bool videoProcessor_ = false;
  uint32_t sourceWidth_ = 0, sourceHeight_ = 0, encodeWidth_ = 0, encodeHeight_ = 0;
  uint32_t fps_ = kDefaultFps;
  uint32_t bitrate_ = kDefaultBitrate;
  uint64_t samplesSubmitted_ = 0;
  bool hardware_ = false;
  std::string name_;
  uint32_t ltrSlots_ = 0;
  bool minQpSupported_ = false, minQpRaised_ = false;
  uint32_t rateControlMode_ = 0;
  std::vector<uint8_t> sequenceHeader_;
  int64_t lastBitrateChangeUs_ = 0;
  bool qualityMode_ = false;
  int32_t quality_ = kDefaultQuality;
  uint32_t bytesPerFrameTarget_ = 0;
};

}  // namespace quennix
