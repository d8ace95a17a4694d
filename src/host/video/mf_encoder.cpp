#include "host/video/mf_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/clock.h"
#include "core/env.h"
#include "core/log.h"
#include "core/text.h"

namespace quennix {
namespace {

constexpr const char* kTag = "MfEncoder";

// Up to six significant digits, no trailing zeros: 2.5, 6, 0.85.
std::string Mbps(uint32_t bitrate) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", bitrate / 1000000.0);
  return text;
}

const char* ProfileName(uint32_t profile) { return profile == 100 ? "High" : profile == 77 ? "Main" : "Baseline"; }

// Rounds up to even: 1081 becomes 1082, 1080 stays.
uint32_t EvenUp(uint32_t side) { return (side + 1) & ~1u; }

}  // namespace

MfEncoder::MfEncoder(H264EncoderCatalog& catalog) : catalog_(catalog) {}

MfEncoder::~MfEncoder() { Release(); }

bool MfEncoder::Initialize(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t fps, uint32_t bitrate,
                           uint32_t encodeWidth, uint32_t encodeHeight, bool requireHardware) {
  sourceWidth_ = sourceWidth;
  sourceHeight_ = sourceHeight;
  // 4:2:0 pictures have even sides: an odd side is encoded one pixel larger, the edge repeated.
  encodeWidth_ = EvenUp(encodeWidth == 0 ? sourceWidth : encodeWidth);
  encodeHeight_ = EvenUp(encodeHeight == 0 ? sourceHeight : encodeHeight);
  fps_ = fps;
  bitrate_ = bitrate;
  samplesSubmitted_ = 0;
  sequenceHeader_.clear();
  if (!CreateVideoProcessor()) {
    Log(kLogWarn, kTag, "GPU video processor unavailable, falling back to CPU NV12 conversion.");
    videoProcessor_ = false;
  }
  const bool scaled = encodeWidth_ != EvenUp(sourceWidth) || encodeHeight_ != EvenUp(sourceHeight);
  if (scaled && !videoProcessor_) {
    Log(kLogError, kTag, "Scaled encode needs the GPU video processor.");
    return false;
  }
  // No GPU device to share with the encoder: input is always a CPU picture (no device manager).
  if (!FindEncoder(requireHardware)) {
    // Without a hardware encoder the caller decides (software, or no video layer): no error yet.
    if (!requireHardware) Log(kLogError, kTag, "Failed to create the H.264 encoder (openh264).");
    return false;
  }
  Log(kLogInfo, kTag,
      std::string("H.264 Encoder initialized (") + (hardware_ ? "hardware" : "software") + ", sync" +
          ", CPU NV12 input" + ", LTR slots " + std::to_string(ltrSlots_) + ", " + std::to_string(encodeWidth_) +
          "x" + std::to_string(encodeHeight_) + " @ " + std::to_string(fps_) + "fps, " + Mbps(bitrate_) +
          " Mbps).");
  return true;
}

// The CPU converter stands where the video processor would: it scales and converts to 4:2:0.
bool MfEncoder::CreateVideoProcessor() {
  if (sourceWidth_ == 0 || sourceHeight_ == 0) return false;
  videoProcessor_ = converter_.Configure(sourceWidth_, sourceHeight_, encodeWidth_, encodeHeight_);
  return videoProcessor_;
}

bool MfEncoder::FindEncoder(bool requireHardware) {
  using namespace H264SearchFlags;
  if (catalog_.AdapterKnown()) {
    auto found = catalog_.Find(kHardware | kSortAndFilter, true);
    if (!found.empty()) {
      Log(kLogInfo, kTag, std::to_string(found.size()) + " hardware H.264 encoder(s) on the capture adapter.");
      TryActivations(found, true, "hardware");
    }
  }
  if (!session_) {
    auto found = catalog_.Find(kHardware | kSortAndFilter, false);
    if (!found.empty()) TryActivations(found, true, "hardware");
  }
  if (!session_) {
    if (requireHardware) {
      Log(kLogWarn, kTag, "No usable hardware H.264 encoder on the capture adapter.");
      return false;
    }
    Log(kLogWarn, kTag, "Hardware encoder not found. Falling back to the software encoder (openh264)...");
    auto found = catalog_.Find(kSynchronous | kAsynchronous | kSortAndFilter, false);
    if (!found.empty()) TryActivations(found, false, "software");
  }
  if (!session_) {
    Log(kLogWarn, kTag, "Standard encoder search failed. Trying last-resort unfiltered search...");
    auto found = catalog_.Find(0, false);
    if (!found.empty()) TryActivations(found, false, "software");
  }
  if (!session_) {
    Log(kLogError, kTag, "Could not find any H.264 encoder.");
    return false;
  }
  return true;
}

void MfEncoder::TryActivations(std::vector<H264EncoderCandidate>& candidates, bool hardware, const char* kind) {
  for (H264EncoderCandidate& candidate : candidates) {
    if (session_) break;
    if (!ActivateEncoder(candidate, hardware)) continue;
    name_ = candidate.friendlyName;
    if (!name_.empty()) Log(kLogInfo, kTag, std::string("Using ") + kind + " H.264 encoder: " + name_);
  }
}

bool MfEncoder::ActivateEncoder(H264EncoderCandidate& candidate, bool hardware) {
  uint32_t result = H264Result::kFail;
  std::unique_ptr<H264EncoderSession> session = candidate.activate ? candidate.activate(result) : nullptr;
  if (!session) {
    Log(kLogWarn, kTag,
        std::string(hardware ? "Hardware" : "Software") + " H.264 encoder could not be activated (0x" + HexCode(result) +
            ").");
    return false;
  }
  session_ = std::move(session);
  hardware_ = hardware;
  SetCodecValue(H264Property::kLowLatency, 1);  // the transform-level low-latency switch
  if (ConfigureEncoder()) return true;
  ShutdownTransform();
  return false;
}

// Properties are set before the stream types, and streaming begins last. A refused property is
// tolerated; a refused stream type or a failed start rejects the candidate.
bool MfEncoder::ConfigureEncoder() {
  H264EncoderSession& s = *session_;
  // Mode 2, unconstrained VBR, needs a hardware encoder, the environment switch and the matching
  // adapter vendor together; otherwise it is 0, CBR. An encoder that refuses the chosen mode is
  // given mode 1 below.
  rateControlMode_ =
      hardware_ && EnvSwitch("QUENNIX_DYNAMIC_BITRATE") && catalog_.AdapterVendorId() == 0x8086 ? 2 : 0;
  SetCodecValue(H264Property::kLowLatency, 1);
  SetCodecValue(H264Property::kRealTime, 1);
  // Without B-pictures no picture has to wait for a later one. The huge GOP size rules out
  // periodic key frames, so the layer asks for one whenever it needs it.
  SetCodecValue(H264Property::kBPictureCount, 0);
  SetCodecValue(H264Property::kGopSize, 0xFFFFFFFFu);
  if (s.SetValue(H264Property::kRateControlMode, rateControlMode_) != H264Result::kOk) {
    SetCodecValue(H264Property::kRateControlMode, 1);
  }
  // Slots are announced only after the encoder accepted the setting. Zero turns off marking and
  // long-term recovery in the layer, which then repairs with key frames.
  ltrSlots_ = 0;
  if (s.IsSupported(H264Property::kLtrBufferControl) && !EnvSwitch("QUENNIX_NO_LTR") &&
      s.SetValue(H264Property::kLtrBufferControl, 0x10002) == H264Result::kOk) {
    ltrSlots_ = 2;
  }
  minQpSupported_ = s.IsSupported(H264Property::kMinQp);

  static constexpr uint32_t kProfiles[] = {100, 77, 66};
  H264StreamType type;
  type.width = encodeWidth_;
  type.height = encodeHeight_;
  type.fps = fps_;
  type.bitrate = bitrate_;
  uint32_t result = H264Result::kFail;
  bool outputSet = false;
  // Starts at Main unless the switch allows High, and stops at the first accepted profile: if 77
  // is rejected, 66 is tried, and if that fails too the candidate is lost.
  for (size_t i = EnvSwitch("QUENNIX_HIGH_PROFILE") ? 0 : 1; i < 3 && !outputSet; ++i) {
    type.profile = kProfiles[i];
    result = s.SetOutputType(type);
    if (result == H264Result::kOk) {
      Log(kLogInfo, kTag, std::string("H.264 ") + ProfileName(type.profile) + " profile.");
      outputSet = true;
    } else {
      Log(kLogWarn, kTag, std::string(ProfileName(type.profile)) + " profile rejected (0x" + HexCode(result) + ").");
    }
  }
  if (!outputSet) {
    Log(kLogError, kTag, "Failed to set output type: 0x" + HexCode(result));
    return false;
  }
  // The input is raw pictures with the same size and frame rate; bitrate and profile describe just
  // the coded stream.
  H264StreamType input = type;
  input.bitrate = 0;
  input.profile = 0;
  result = s.SetInputType(input);
  if (result != H264Result::kOk) {
    Log(kLogError, kTag, "Failed to set input type: 0x" + HexCode(result));
    return false;
  }
  ApplyRateControl(true);
  // openh264 opens its stream here, so unlike a stream-start message this result counts.
  result = s.BeginStreaming();
  if (result != H264Result::kOk) {
    Log(kLogError, kTag, "Failed to start streaming: 0x" + HexCode(result));
    return false;
  }
  // Read once streaming has begun and kept for DrainOutput, which puts it in front of key frames
  // that lack it.
  sequenceHeader_ = s.SequenceHeader();
  return true;
}

// A software encoder that accepts quality mode gets no bitrate at all; the byte budget steers it
// instead. If it refuses either value, it is treated like a hardware encoder and given bitrate
// limits.
void MfEncoder::ApplyRateControl(bool log) {
  if (!session_) return;
  H264EncoderSession& s = *session_;
  // At 6,000,000 bps and 30 fps the budget is 25,000 bytes a frame. The floor of 400 keeps it
  // usable at tiny rates, and the inner maximum prevents a division by zero.
  bytesPerFrameTarget_ = std::max<uint32_t>(400, bitrate_ / 8 / std::max<uint32_t>(fps_, 1));
  if (!hardware_ && s.SetValue(H264Property::kRateControlMode, 3) == H264Result::kOk &&
      s.SetValue(H264Property::kQuality, static_cast<uint32_t>(quality_)) == H264Result::kOk) {
    qualityMode_ = true;
    if (log) {
      Log(kLogInfo, kTag,
          "Software encoder: quality-driven rate control, " + std::to_string(bytesPerFrameTarget_) +
              " B/frame target.");
    }
    return;
  }
  uint32_t mode = s.SetValue(H264Property::kRateControlMode, rateControlMode_);
  if (mode != H264Result::kOk) mode = s.SetValue(H264Property::kRateControlMode, 1);
  const uint32_t mean = s.SetValue(H264Property::kMeanBitRate, bitrate_);
  const uint32_t max = s.SetValue(H264Property::kMaxBitRate, bitrate_);
  // The buffer holds about one frame's worth of bits, 200,000 at 6 Mbps and 30 fps, so a single
  // picture can't run far over its share.
  const uint32_t vbv =
      s.SetValue(H264Property::kBufferSize, std::max<uint32_t>(16000, bitrate_ / std::max<uint32_t>(fps_, 1)));
  if (log) {
    Log(kLogInfo, kTag,
        std::string("Rate control: ") + (rateControlMode_ == 2 ? "unconstrained VBR" : "CBR") + ", mode=0x" +
            HexCode(mode) + " mean=0x" + HexCode(mean) + " max=0x" + HexCode(max) + " vbv=0x" + HexCode(vbv) + " (" +
            std::to_string(bitrate_) + " bps)");
  }
}

// For settings an encoder may do without: the result is dropped, and nothing happens without a
// session.
void MfEncoder::SetCodecValue(H264Property property, uint32_t value) {
  if (session_) session_->SetValue(property, value);
}

// Suits a call on each frame. A new frame rate is stored even when the bitrate stays, and a
// request that is held back still returns true, so the caller simply repeats it.
bool MfEncoder::SetBitrate(uint32_t bitrate, uint32_t fps) {
  if (fps != 0) fps_ = std::clamp<uint32_t>(fps, 5, 60);
  const int64_t now = static_cast<int64_t>(NowMicros());
  if (bitrate == bitrate_) return true;
  // Raises and small cuts wait until 500 ms after the last change; cuts below 80 % pass at once.
  // From 6,000,000 a request for 5,000,000 may wait, one for 4,000,000 doesn't.
  if (bitrate >= bitrate_ / 100 * 80 && now - lastBitrateChangeUs_ < static_cast<int64_t>(kBitrateHoldUs)) return true;
  lastBitrateChangeUs_ = now;
  bitrate_ = bitrate;
  if (!session_) return false;
  if (qualityMode_) {
    // In quality mode just the budget moves; the quality follows over the next frames.
    bytesPerFrameTarget_ = std::max<uint32_t>(400, bitrate_ / 8 / std::max<uint32_t>(fps_, 1));
  } else {
    ApplyRateControl(false);
  }
  return true;
}

// Also run for a rejected candidate, so it resets all that depends on the session. quality_ is
// left alone, and the next software encoder starts from the level reached before.
void MfEncoder::ShutdownTransform() {
  if (session_) session_->Shutdown();
  session_.reset();
  hardware_ = false;
  name_.clear();
  ltrSlots_ = 0;
  minQpSupported_ = minQpRaised_ = false;
  qualityMode_ = false;
  sequenceHeader_.clear();
}

// May be called repeatedly: the layer's destructor and this class's own both do so, and the second
// call finds no session.
void MfEncoder::Release() {
  ShutdownTransform();
  videoProcessor_ = false;
}

// Cuts quality faster than it raises it and does nothing between 0.6 and 1.3 times the budget,
// which keeps it from swinging. Twice the budget gives -1 - 8 = -9, half of it gives 1 + 4 = 5;
// the limits are -20 and 6. Zero bytes say nothing about quality and give 0.
int32_t MfEncoder::QualityStep(uint64_t bytes, uint32_t target) {
  if (bytes == 0 || target == 0) return 0;
  const double d = static_cast<double>(bytes) / target;
  if (d > 1.3) return std::max(-20, -1 - static_cast<int32_t>(std::trunc(8.0 * std::log2(d))));
  if (d < 0.6) return std::min(6, 1 + static_cast<int32_t>(std::trunc(4.0 * std::log2(1.0 / d))));
  return 0;
}

// The low five bits of the byte after the start code are the NAL unit type, and 7 is a sequence
// parameter set: 0x67 & 0x1F = 7. Both start code lengths are accepted, and the loop bound keeps
// b[j + 4] inside the buffer.
bool MfEncoder::HasSequenceHeader(const std::vector<uint8_t>& b) {
  const size_t limit = std::min<size_t>(b.size(), 64);
  for (size_t j = 0; j + 4 < limit; ++j) {
    if (b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 1 && (b[j + 3] & 0x1F) == 7) return true;
    if (b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 0 && b[j + 3] == 1 && (b[j + 4] & 0x1F) == 7) return true;
  }
  return false;
}

bool MfEncoder::EncodeFrame(const FrameImagePtr& texture, int64_t captureTimeUs, std::vector<EncodedVideoUnit>& units,
                            const EncodeRequest& request) {
  if (!session_ || !texture) return false;
  // The caller's list may already hold units; the byte count at the end must cover just the new
  // ones.
  const size_t before = units.size();
  H264EncoderSession& s = *session_;
  if (qualityMode_) {
    // Key frames are large, so their quality is capped: with quality_ at 40 a normal one uses 15
    // and a small one 8. quality_ itself isn't changed, and the next ordinary frame sets 40 again.
    const int32_t cap = request.lowQualityKeyframe ? 8 : 15;
    s.SetValue(H264Property::kQuality,
               static_cast<uint32_t>(request.forceKeyframe ? std::min(cap, quality_) : quality_));
  } else if (minQpSupported_) {
    // Without quality mode a small key frame is forced by a higher minimum QP. The flag remembers
    // to lower it again on the next frame that isn't one.
    if (request.forceKeyframe && request.lowQualityKeyframe) {
      s.SetValue(H264Property::kMinQp, 30);
      minQpRaised_ = true;
    } else if (minQpRaised_) {
      s.SetValue(H264Property::kMinQp, 0);
      minQpRaised_ = false;
    }
  }
  if (request.forceKeyframe) s.SetValue(H264Property::kForceKeyFrame, 1);
  // Skipped for a forced key frame, which refers to no earlier picture. Slot 1 as reference is
  // passed as 0x10002.
  if (ltrSlots_ > 0 && !request.forceKeyframe) {
    if (request.useLtrBitmap != 0) s.SetValue(H264Property::kUseLtrFrame, 0x10000u + request.useLtrBitmap);
    if (request.markLtrSlot >= 0 && static_cast<uint32_t>(request.markLtrSlot) < ltrSlots_) {
      s.SetValue(H264Property::kMarkLtrFrame, static_cast<uint32_t>(request.markLtrSlot));
    }
  }
  // The input sample: the picture must have the source size.
  if (texture->width() != sourceWidth_ || texture->height() != sourceHeight_) return false;
  if (!converter_.Convert(texture->data(), texture->stride(), picture_)) return false;
  // The encoder's clock comes from the number of converted pictures, not from the capture time:
  // sample 3 at 30 fps is stamped 100,000 us. The capture time travels in the units instead.
  const uint64_t sample = samplesSubmitted_++;
  scratch_.clear();
  const uint32_t result =
      s.Encode(picture_, static_cast<int64_t>(sample * 1000000 / std::max<uint32_t>(fps_, 1)), scratch_);
  if (result != H264Result::kOk) {
    Log(kLogError, kTag, "ProcessInput failed: 0x" + HexCode(result));
    return false;
  }
  DrainOutput(scratch_, captureTimeUs, units);
  // Closes the quality loop: at quality 15, 50,000 bytes against a budget of 25,000 give a step of
  // -9, so the next picture uses 6. The result stays between 1 and 80.
  if (qualityMode_ && bytesPerFrameTarget_ != 0) {
    uint64_t bytes = 0;
    for (size_t i = before; i < units.size(); ++i) bytes += units[i].bytes.size();
    quality_ = std::clamp(quality_ + QualityStep(bytes, bytesPerFrameTarget_), 1, 80);
  }
  return true;
}

// Moves the bytes out of the session's units and skips empty ones. The list can therefore stay
// empty although EncodeFrame returns true, which the layer treats as a failed encode.
void MfEncoder::DrainOutput(std::vector<H264EncodedUnit>& out, int64_t captureTimeUs,
                            std::vector<EncodedVideoUnit>& units) {
  for (H264EncodedUnit& o : out) {
    if (o.bytes.empty()) continue;
    EncodedVideoUnit unit;
    unit.keyframe = o.keyframe;
    // A decoder needs the parameter sets before the key frame, so they are added when the encoder
    // left them out and not repeated when they are there.
    if (unit.keyframe && !sequenceHeader_.empty() && !HasSequenceHeader(o.bytes)) {
      unit.bytes = sequenceHeader_;
      unit.bytes.insert(unit.bytes.end(), o.bytes.begin(), o.bytes.end());
    } else {
      unit.bytes = std::move(o.bytes);
    }
    // The low 16 bits name the slot the picture occupies, the high 16 bits the slots it
    // references: 0x00020001 means stored in slot 1 and predicted from slot 1. Without slots the
    // unit keeps 0xFFFF, which the layer reads as no mark.
    if (ltrSlots_ > 0 && o.ltrInfoValid) {
      unit.ltrInfoValid = 1;
      unit.ltrIndex = static_cast<uint16_t>(o.ltrInfo & 0xFFFF);
      unit.ltrBitmap = static_cast<uint16_t>(o.ltrInfo >> 16);
    }
    unit.width = encodeWidth_;
    unit.height = encodeHeight_;
    unit.captureTimeUs = captureTimeUs;
    unit.outputTimeUs = static_cast<int64_t>(NowMicros());
    units.push_back(std::move(unit));
  }
}

}  // namespace quennix
