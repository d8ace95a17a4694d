#pragma once
// The small encoder layer under the host's video encoder: a catalog that finds H.264 encoders
// (hardware ones first when asked, then software ones) and one opened encoder session that takes
// codec properties, an output and an input type, 4:2:0 pictures, and hands back Annex-B access
// units with their key-frame flag and long-term-reference information. Calls return 0 on success,
// else a 32-bit result code (for log lines).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/i420_converter.h"

namespace quennix {

namespace H264Result {
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kNotImplemented = 0x80004001;
inline constexpr uint32_t kFail = 0x80004005;
inline constexpr uint32_t kInvalidArgument = 0x80070057;
inline constexpr uint32_t kInvalidMediaType = 0xc00d36b4;
inline constexpr uint32_t kNotAccepting = 0xc00d36b5;
}  // namespace H264Result

// Codec properties, named for what they control.
enum class H264Property {
  kLowLatency,
  kRealTime,
  kBPictureCount,
  kGopSize,
  kRateControlMode,  // 0 CBR, 1 peak-constrained VBR, 2 unconstrained VBR, 3 quality
  kLtrBufferControl,  // low 16 bits: frames, high 16 bits: trust mode
  kMinQp,
  kQuality,  // 1..100, higher is better
  kMeanBitRate,
  kMaxBitRate,
  kBufferSize,
  kForceKeyFrame,
  kUseLtrFrame,   // 0x10000 + bitmap of slots
  kMarkLtrFrame,  // slot
};

struct H264StreamType {
  uint32_t width = 0, height = 0;  // even
  uint32_t fps = 30;
  uint32_t bitrate = 0;  // output type only
  uint32_t profile = 0;  // output type only: 66, 77 or 100
};

struct H264EncodedUnit {
  std::vector<uint8_t> bytes;  // Annex B
  bool keyframe = false;
  bool ltrInfoValid = false;
  uint32_t ltrInfo = 0;  // low 16 bits: slot the picture holds (0xFFFF none), high 16 bits: slots it used
};

class H264EncoderSession {
 public:
  virtual ~H264EncoderSession() = default;
  virtual bool IsSupported(H264Property property) const = 0;
  virtual uint32_t SetValue(H264Property property, uint32_t value) = 0;
  virtual uint32_t SetOutputType(const H264StreamType& type) = 0;
  virtual uint32_t SetInputType(const H264StreamType& type) = 0;
  // Opens the stream with everything set so far.
  virtual uint32_t BeginStreaming() = 0;
  // SPS and PPS in Annex-B form; empty before streaming.
  virtual std::vector<uint8_t> SequenceHeader() const = 0;
  // One picture of the input type's size; appends what came out.
  virtual uint32_t Encode(const I420Picture& picture, int64_t timeUs, std::vector<H264EncodedUnit>& out) = 0;
  virtual void Shutdown() = 0;
};

struct H264EncoderCandidate {
  std::string friendlyName;  // empty when the encoder names none
  // Opens the encoder; null with result set on failure.
  std::function<std::unique_ptr<H264EncoderSession>(uint32_t& result)> activate;
};

namespace H264SearchFlags {
inline constexpr uint32_t kSynchronous = 0x1;
inline constexpr uint32_t kAsynchronous = 0x2;
inline constexpr uint32_t kHardware = 0x4;
inline constexpr uint32_t kSortAndFilter = 0x40;
}  // namespace H264SearchFlags

class H264EncoderCatalog {
 public:
  virtual ~H264EncoderCatalog() = default;
  // Whether the capture adapter can be named (hardware encoders on it are listed first).
  virtual bool AdapterKnown() const = 0;
  virtual uint32_t AdapterVendorId() const = 0;
  // Encoders matching the flags, on the capture adapter only when onAdapter.
  virtual std::vector<H264EncoderCandidate> Find(uint32_t flags, bool onAdapter) = 0;
};

// The encoders of this system: openh264 in software. A hardware encoder would come through VA-API
// on a GPU's render node; none is built in (there is no GPU to test one on), so hardware searches
// find nothing.
class SystemH264Catalog : public H264EncoderCatalog {
 public:
  bool AdapterKnown() const override { return false; }
  uint32_t AdapterVendorId() const override { return 0; }
  std::vector<H264EncoderCandidate> Find(uint32_t flags, bool onAdapter) override;
};

}  // namespace quennix
