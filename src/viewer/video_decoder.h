#pragma once
// The H.264 decoder of the video layer as the viewer session uses it. The session owns one
// (MfDecoder, in viewer/decode/); tests may hand it another.
#include <cstdint>
#include <memory>
#include <vector>

namespace quennix {

// The renderer's graphics device and one of its textures; defined by the renderer.
struct DecodingDevice;
struct DecodedTexture;

// NV12 as the decoder hands it on, rows packed: width x height luma bytes, then (height + 1) / 2
// rows of interleaved U, V pairs, each row width rounded up to even bytes. For even sizes that is
// height / 2 rows of width bytes; odd sizes keep their last chroma column and row.
inline uint64_t Nv12ChromaRowBytes(uint32_t width) { return (uint64_t{width} + 1) & ~uint64_t{1}; }
inline uint64_t Nv12ChromaRows(uint32_t height) { return (uint64_t{height} + 1) / 2; }
inline uint64_t Nv12ByteCount(uint32_t width, uint32_t height) {
  return uint64_t{width} * height + Nv12ChromaRowBytes(width) * Nv12ChromaRows(height);
}

// One decoded picture: NV12 bytes in memory, or a slice of a texture array on the decoding device.
// frameNumber and hostTimestampUs are those of the unit the picture was decoded from.
struct DecodedFrame {
  std::vector<uint8_t> bytes;               // NV12, laid out as above
  std::shared_ptr<DecodedTexture> texture;  // set for a picture that stays on the device
  uint32_t subresource = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameNumber = 0;
  uint64_t hostTimestampUs = 0;
  uint64_t decodeTimeUs = 0;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // Expected picture size; with a device the pictures may stay on it.
  virtual bool Initialize(uint32_t width, uint32_t height, std::shared_ptr<DecodingDevice> device) = 0;
  // One access unit (Annex B) of video frame frameNumber; appends every picture it produced.
  // width/height 0 keep the size. False when the unit was rejected or dropped, so that it gives
  // no picture of its own and what is predicted from it cannot be decoded.
  virtual bool DecodePacket(const uint8_t* data, uint64_t size, uint32_t frameNumber, uint64_t hostTimestampUs,
                            uint32_t width, uint32_t height, std::vector<DecodedFrame>& frames) = 0;
  // The caller is done with the pictures of a call; a decoder may keep their memory for the next.
  virtual void ReleaseFrames(std::vector<DecodedFrame>& frames) { frames.clear(); }
  virtual void Shutdown() = 0;
};

}  // namespace quennix
