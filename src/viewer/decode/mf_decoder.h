#pragma once
// The viewer's H.264 decoder: turns the admitted access units of the video layer into NV12
// pictures for the renderer. Software decoding in low-delay mode, one unit in and its picture out;
// no decoder here can work on the renderer's device, so pictures always come out in memory.
//
// No lock: the viewer session serialises every call under its core mutex.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/h264_picture_decoder.h"
#include "viewer/video_decoder.h"

namespace quennix {

class MfDecoder final : public VideoDecoder {
 public:
  // Neither side of a picture may exceed this; a unit whose header claims more is rejected.
  static constexpr uint32_t kMaxSide = 16384;

  explicit MfDecoder(int sliceThreads = 0);
  ~MfDecoder() override;

  bool Initialize(uint32_t width, uint32_t height, std::shared_ptr<DecodingDevice> device) override;
  bool DecodePacket(const uint8_t* data, uint64_t size, uint32_t frameNumber, uint64_t hostTimestampUs,
                    uint32_t width, uint32_t height, std::vector<DecodedFrame>& frames) override;
  void ReleaseFrames(std::vector<DecodedFrame>& frames) override;
  void Shutdown() override;

  uint32_t StreamWidth() const { return streamWidth_; }
  uint32_t StreamHeight() const { return streamHeight_; }
  bool IsHardware() const { return false; }
  bool GpuOutput() const { return false; }

 private:
  // A unit given to the decoder whose picture has not come out yet.
  struct InFlight {
    int64_t tag = 0;
    uint32_t frameNumber = 0;
    uint64_t hostTimestampUs = 0;
  };
  static constexpr size_t kMaxInFlight = 16;

  bool CreateDecoder();
  void TrackStreamSize(uint32_t width, uint32_t height);
  void TrackBufferFormat(const H264PictureDecoder::Picture& picture);
  bool TakePicture(const H264PictureDecoder::Picture& picture, std::vector<DecodedFrame>& frames);

  const int sliceThreads_;
  H264PictureDecoder decoder_;
  std::shared_ptr<DecodingDevice> device_;
  uint32_t streamWidth_ = 1920;
  uint32_t streamHeight_ = 1080;
  uint32_t bufferWidth_ = 1920;
  uint32_t bufferHeight_ = 1080;
  uint32_t stride_ = 1920;
  int64_t nextTag_ = 1;
  std::deque<InFlight> inFlight_;
  // The bytes of a released picture, reused for the next: a fresh picture-sized buffer would cost
  // page faults on every frame.
  std::vector<uint8_t> spare_;
};

}  // namespace quennix
