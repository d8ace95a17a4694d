#pragma once
// One software H.264 decoder (libavcodec) in low-delay mode: one access unit in, its picture out,
// with slice threads only (frame threads would hold pictures back). Pictures come out as 8-bit
// 4:2:0 planes in the decoder's own buffers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quennix {

class H264PictureDecoder {
 public:
  // Planes of one picture, valid only during the callback that receives it.
  struct Picture {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, U, V
    uint32_t strides[3] = {0, 0, 0};                         // bytes per row of each plane
    uint32_t width = 0;                                      // visible size (cropping applied)
    uint32_t height = 0;
    int64_t tag = 0;  // the tag of the unit the picture came from
  };
  using PictureHandler = std::function<void(const Picture& picture)>;

  enum class Result {
    kAccepted,      // the unit was decoded; its pictures (if any) went to the handler
    kRejected,      // the bitstream was refused, or a picture came out damaged
    kNotAccepting,  // the decoder could take no input, so the unit was dropped
  };

  H264PictureDecoder();
  ~H264PictureDecoder();
  H264PictureDecoder(const H264PictureDecoder&) = delete;
  H264PictureDecoder& operator=(const H264PictureDecoder&) = delete;

  // threads: slice threads (0 picks from the processor count, at most 4). False with a reason in
  // error() when the library has no H.264 decoder or cannot open it.
  bool Open(int threads = 0);
  void Close();
  bool IsOpen() const;
  const std::string& error() const { return error_; }

  // Pictures larger than width x height, rounded up to whole macroblocks, are refused: a unit
  // whose sequence parameter set claims more (or cannot be read) is rejected before the library
  // sees it, and the library itself allocates no larger picture. 0 x 0 sets no limit.
  void LimitPictureSize(uint32_t width, uint32_t height);

  // Decodes one Annex-B access unit and hands every picture that comes out to the handler, before
  // returning. A picture the decoder marks as damaged or whose format is not 8-bit 4:2:0 is not
  // handed on and makes the result kRejected.
  Result Decode(const uint8_t* data, uint64_t size, int64_t tag, const PictureHandler& onPicture);

 private:
  struct Impl;
  bool Drain(const PictureHandler& onPicture);
  bool ClaimsTooLargeAPicture(const uint8_t* data, uint64_t size) const;
  std::unique_ptr<Impl> impl_;
  std::string error_;
  uint32_t limitWidthMbs_ = 0;
  uint32_t limitHeightMbs_ = 0;
};

}  // namespace quennix
