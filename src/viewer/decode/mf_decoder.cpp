#include "viewer/decode/mf_decoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/clock.h"
#include "core/log.h"

namespace quennix {
namespace {

constexpr const char* kTag = "MfDecoder";

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

bool SizeAllowed(uint32_t w, uint32_t h) { return w >= 1 && h >= 1 && w <= MfDecoder::kMaxSide && h <= MfDecoder::kMaxSide; }

// One NV12 chroma row from a U and a V row of n samples each.
void InterleaveRow(const uint8_t* u, const uint8_t* v, uint64_t n, uint8_t* out) {
  uint64_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
    const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 2), _mm_unpacklo_epi8(us, vs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 2 + 16), _mm_unpackhi_epi8(us, vs));
  }
#endif
  for (; i < n; ++i) {
    out[i * 2] = u[i];
    out[i * 2 + 1] = v[i];
  }
}

// Packs w x h of a 4:2:0 picture into NV12. w and h never exceed the picture, so every row read
// lies inside its plane; the chroma planes hold (picture size + 1) / 2 samples each way.
void CopyToNv12(const H264PictureDecoder::Picture& p, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(Nv12ByteCount(w, h));
  for (uint32_t row = 0; row < h; ++row) {
    const uint8_t* src = p.planes[0] + uint64_t{row} * p.strides[0];
    out.insert(out.end(), src, src + w);
  }
  const uint64_t lumaBytes = out.size();
  out.resize(Nv12ByteCount(w, h));
  const uint64_t pairs = Nv12ChromaRowBytes(w) / 2;
  const uint64_t rows = Nv12ChromaRows(h);
  uint8_t* dst = out.data() + lumaBytes;
  for (uint64_t row = 0; row < rows; ++row, dst += pairs * 2) {
    InterleaveRow(p.planes[1] + row * p.strides[1], p.planes[2] + row * p.strides[2], pairs, dst);
  }
}

}  // namespace

MfDecoder::MfDecoder(int sliceThreads) : sliceThreads_(sliceThreads) {}

MfDecoder::~MfDecoder() { Shutdown(); }

bool MfDecoder::Initialize(uint32_t width, uint32_t height, std::shared_ptr<DecodingDevice> device) {
  if (!SizeAllowed(width, height)) {
    Log(kLogError, kTag, "Failed to create H.264 Decoder: initial size " + Size(width, height) + " is not usable.");
    return false;
  }
  streamWidth_ = bufferWidth_ = stride_ = width;
  streamHeight_ = bufferHeight_ = height;
  device_ = std::move(device);
  inFlight_.clear();
  if (!CreateDecoder()) {
    Log(kLogError, kTag, "Failed to create H.264 Decoder.");
    return false;
  }
  Log(kLogInfo, kTag, "H.264 Decoder initialized (libavcodec, CPU output, initial: " + Size(width, height) + ").");
  return true;
}

bool MfDecoder::CreateDecoder() {
  // This build never decodes on a GPU: a fact of the build, told once per process.
  static std::once_flag told;
  std::call_once(told, [] { Log(kLogInfo, kTag, "No hardware H.264 decoder in this build. Using software H.264 decoder..."); });
  if (!decoder_.Open(sliceThreads_)) {
    Log(kLogError, kTag, "Failed to create decoder instance: " + decoder_.error());
    return false;
  }
  if (device_) Log(kLogInfo, kTag, "Decoder cannot decode on the renderer's device: CPU decode.");
  return true;
}

void MfDecoder::TrackStreamSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || (width == streamWidth_ && height == streamHeight_)) return;
  Log(kLogInfo, kTag, "Updating decoder stream dimensions to " + Size(width, height));
  streamWidth_ = width;
  streamHeight_ = height;
}

bool MfDecoder::DecodePacket(const uint8_t* data, uint64_t size, uint32_t frameNumber, uint64_t hostTimestampUs,
                             uint32_t width, uint32_t height, std::vector<DecodedFrame>& frames) {
  if (!decoder_.IsOpen() || !data || size == 0) return false;
  // The size comes from the host's header: one beyond any real picture is refused, not trusted.
  if (width > kMaxSide || height > kMaxSide) return false;
  TrackStreamSize(width, height);
  // Nor is a picture larger than the host announced: the stream's own parameter set could claim
  // any size, and the decoder would allocate for it under the core's lock.
  decoder_.LimitPictureSize(streamWidth_, streamHeight_);
  const InFlight unit{nextTag_++, frameNumber, hostTimestampUs};
  inFlight_.push_back(unit);
  while (inFlight_.size() > kMaxInFlight) inFlight_.pop_front();
  bool ownPicture = false;
  const auto result = decoder_.Decode(data, size, unit.tag, [&](const H264PictureDecoder::Picture& picture) {
    if (TakePicture(picture, frames) && picture.tag == unit.tag) ownPicture = true;
  });
  // A unit the decoder refused, could not take, or that gave no picture of its own was not
  // decoded: the frames predicted from it would be decoded against a missing reference.
  return result == H264PictureDecoder::Result::kAccepted && ownPicture;
}

bool MfDecoder::TakePicture(const H264PictureDecoder::Picture& picture, std::vector<DecodedFrame>& frames) {
  const auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                               [&](const InFlight& u) { return u.tag == picture.tag; });
  if (it == inFlight_.end()) return false;  // from a unit long forgotten: not credited to another
  const InFlight unit = *it;
  inFlight_.erase(inFlight_.begin(), it + 1);
  TrackBufferFormat(picture);
  // The header's size governs the copy, but only as far as the picture reaches.
  const uint32_t w = std::min(streamWidth_, picture.width);
  const uint32_t h = std::min(streamHeight_, picture.height);
  DecodedFrame frame;
  frame.bytes.swap(spare_);
  CopyToNv12(picture, w, h, frame.bytes);
  frame.width = w;
  frame.height = h;
  frame.frameNumber = unit.frameNumber;
  frame.hostTimestampUs = unit.hostTimestampUs;
  frame.decodeTimeUs = NowMicros();
  frames.push_back(std::move(frame));
  return true;
}

void MfDecoder::TrackBufferFormat(const H264PictureDecoder::Picture& picture) {
  if (picture.width == bufferWidth_ && picture.height == bufferHeight_ && picture.strides[0] == stride_) return;
  bufferWidth_ = picture.width;
  bufferHeight_ = picture.height;
  stride_ = picture.strides[0];
  Log(kLogInfo, kTag,
      "Decoded buffer format: " + Size(bufferWidth_, bufferHeight_) + ", stride: " + std::to_string(stride_) +
          " (visible stream: " + Size(streamWidth_, streamHeight_) + ")");
}

void MfDecoder::ReleaseFrames(std::vector<DecodedFrame>& frames) {
  for (DecodedFrame& frame : frames) {
    if (frame.bytes.capacity() > spare_.capacity()) spare_.swap(frame.bytes);
  }
  frames.clear();
}

void MfDecoder::Shutdown() {
  decoder_.Close();
  inFlight_.clear();
  spare_ = std::vector<uint8_t>();
  device_.reset();
}

}  // namespace quennix
