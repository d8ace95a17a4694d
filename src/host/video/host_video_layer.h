#pragma once
// The H.264 video layer of a host session: opens the encoder lazily at the encode size the
// quality level asks for, encodes a frame, wraps it in a video unit naming the cells it covers,
// cuts it into fragments with parity and queues them for the pacer. It keeps two long-term
// references in the encoder, marks one at most once a second and repairs a loss from an
// acknowledged one, an IDR only when none fits. Covered cells become lossy, for the tile batch to
// refine. Capture thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/cell_bitmap.h"
#include "host/host_session_options.h"
#include "host/host_viewer_state.h"
#include "host/sending/send_context.h"
#include "host/sending/tile_cost_model.h"
#include "host/video/mf_encoder.h"
#include "host/video/video_frame_rate.h"
#include "host/video/video_scale.h"
#include "host/video/video_layer.h"
#include "host/sending/video_frame_history.h"
#include "host/sending/video_recovery_state.h"

namespace quennix {

struct VideoLayerContext {
  SendContext send;
  const HostSessionOptions& options;
  HostViewerState& viewer;
  SharpenSchedule& sharpen;
  // Told the encoder's name, whether it is hardware and takes textures, when the layer turns on.
  std::function<void(const std::string& name, bool hardware, bool zeroCopy)> onLayerOn;
};

class HostVideoLayer : public VideoLayer {
 public:
  static constexpr uint32_t kEncoderFps = 30;
  static constexpr uint64_t kLtrMarkIntervalUs = 1000000;

  HostVideoLayer(VideoLayerContext context, std::unique_ptr<H264EncoderCatalog> catalog);
  ~HostVideoLayer() override;

  bool GivenUp() const override { return givenUp_; }
  bool EncoderOpen() const override { return encoder_.IsOpen(); }
  bool SendVideoFrame(const CapturedFrame& frame, const QualityLevel& row, uint64_t targetBps, uint64_t nowUs,
                      bool sharpen) override;
  uint32_t LastUnitBytes() const override { return lastUnitBytes_; }
  void ReleaseEncoder() override { encoder_.Release(); }

  bool StartVideoLayer(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t encodeWidth, uint32_t encodeHeight,
                       uint64_t targetBps);

  // The slot to recover from: valid, acknowledged, not newer than frame, the newest such (slot 0
  // wins a tie); -1 when none.
  static int32_t RecoverySlot(const VideoRecoveryState& recovery, uint32_t frame);
  // The slot to mark next; -1 for no mark.
  static int32_t MarkSlot(const VideoRecoveryState& recovery);

  const MfEncoder& encoder() const { return encoder_; }
  uint32_t frameCounter() const { return frameCounter_; }
  float currentScale() const { return scale_.current(); }

 private:
  struct Outcome {
    bool idr = false;
    int32_t marked = -1;
    uint16_t referenced = 0;
  };

  EncodeRequest BuildRequest(uint64_t now, bool ltrUsable, bool& recoveryAttempt, int32_t& recoverySlot);
  bool Fail();
  void QueueFrame(uint32_t frame, bool idr, bool sharpen, uint64_t now);
  void QueueParity(VideoFrameRecord& record);
  void LogFrame(uint32_t frame, const Outcome& outcome, bool recoveryAttempt, int32_t slot, uint32_t reference,
                bool lowQualityIdr, uint64_t target);

  VideoLayerContext ctx_;
  std::unique_ptr<H264EncoderCatalog> catalog_;
  MfEncoder encoder_;
  bool givenUp_ = false;
  VideoScale scale_;
  VideoFrameRate rate_;
  uint64_t lastMarkUs_ = 0;
  uint32_t frameCounter_ = 0;
  uint32_t lastUnitBytes_ = 0;
  Bytes unit_;
  CellBitmap coverage_;
  std::vector<EncodedVideoUnit> units_;
  std::vector<std::shared_ptr<Bytes>> fragments_;
  std::vector<Bytes> parity_;
  size_t lastFragmentCount_ = 0, lastParityCount_ = 0;
};

}  // namespace quennix
