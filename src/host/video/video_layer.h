#pragma once
// The H.264 video layer as the capture loop reaches it: whether it may take frames, and the send of
// one frame (encoded, fragmented and queued for the pacer). UnavailableVideoLayer is the layer on a
// host without an H.264 encoder: its first frame finds no encoder, which gives the layer up for the
// session, and every frame then goes out as cells. Sessions run the host video layer, which gives
// itself up the same way when no encoder opens; this one is kept as the plain statement of that
// rule and of the encode size (`EncodeSide`, which the video scale uses), and tests check both here.
#include <cstdint>

namespace quennix {

struct CapturedFrame;
struct QualityLevel;

class VideoLayer {
 public:
  virtual ~VideoLayer() = default;
  // The encoder could not be opened: the layer stays off for the rest of the session.
  virtual bool GivenUp() const = 0;
  virtual bool EncoderOpen() const = 0;
  // True when the frame was encoded and its messages queued; false leaves the dirty cells for the
  // tile batch of the same pass.
  virtual bool SendVideoFrame(const CapturedFrame& frame, const QualityLevel& row, uint64_t targetBps,
                              uint64_t nowUs, bool sharpen) = 0;
  // Bytes of the last video unit sent.
  virtual uint32_t LastUnitBytes() const = 0;
  // Closes the encoder; the session calls it once capture has stopped.
  virtual void ReleaseEncoder() {}
};

class UnavailableVideoLayer : public VideoLayer {
 public:
  bool GivenUp() const override { return givenUp_; }
  bool EncoderOpen() const override { return false; }
  bool SendVideoFrame(const CapturedFrame& frame, const QualityLevel& row, uint64_t targetBps, uint64_t nowUs,
                      bool sharpen) override;
  uint32_t LastUnitBytes() const override { return 0; }

  // The size the encoder would be opened at for a source side and scale: halves away from zero,
  // even, and 16 when that leaves 16 or less; the source side itself at scale 1.0 or more.
  static uint32_t EncodeSide(uint32_t source, float scale);

 private:
  bool givenUp_ = false;
};

}  // namespace quennix
