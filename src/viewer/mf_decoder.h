#pragma once
// The H.264 decoder of the video layer as the viewer session uses it. The session owns one, set
// before Initialize; without one the viewer takes no part in video (the core's video
// capabilities are cleared) and every picture comes from the lossless cells.
#include <cstdint>
#include <memory>
#include <vector>

namespace quennix {

// The renderer's graphics device and one of its textures; defined by the renderer.
struct DecodingDevice;
struct DecodedTexture;

// One decoded picture: NV12 bytes in memory, or a slice of a texture array on the decoding device.
struct DecodedFrame {
  std::vector<uint8_t> bytes;               // luma rows, then interleaved chroma rows, packed
  std::shared_ptr<DecodedTexture> texture;  // set for a picture that stays on the device
  uint32_t subresource = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t hostTimestampUs = 0;
  uint64_t decodeTimeUs = 0;
};

class MfDecoder {
 public:
  virtual ~MfDecoder() = default;
  // Expected picture size; with a device the pictures may stay on it.
  virtual bool Initialize(uint32_t width, uint32_t height, std::shared_ptr<DecodingDevice> device) = 0;
  // One access unit (Annex B); appends every picture it produced. width/height 0 keep the size.
  // False when the unit was rejected.
  virtual bool DecodePacket(const uint8_t* data, uint64_t size, uint64_t hostTimestampUs, uint32_t width,
                            uint32_t height, std::vector<DecodedFrame>& frames) = 0;
  virtual void Shutdown() = 0;
};

}  // namespace quennix
