#pragma once
// Tops an active bandwidth probe up with padding bundles (kind 3) when real content does not fill
// it, and ends the probe once its bytes went out or 60 ms passed, telling the estimator which
// sequenced messages carried it. The capture loop starts probes (ActiveProbe) and calls Run once
// per pass while one is active, after the tile batch. Capture thread only.
#include <cstdint>

#include "core/wire/byte_writer.h"
#include "host/sending/send_context.h"

namespace quennix {

class BandwidthEstimator;

// The probe being sent; rate 0 = none.
struct ActiveProbe {
  uint64_t rate = 0;  // bits per second
  uint64_t size = 0;  // bytes
  uint64_t consumedAtStart = 0;  // PacingBudget::TotalConsumed at the start
  uint64_t startUs = 0;
  uint32_t firstSeq = 0;

  bool active() const { return rate != 0; }
};

struct ProbeFillerPass {
  int64_t inflightCap = 0;
  int64_t inflightBytes = 0;
  uint64_t bufferedAmount = 0;  // of the "video" channel
  bool bundlesPossible = false;  // QUENNIX_NO_TILE_BUNDLE not set and the viewer has capability 0x80
  bool anyDirty = false;
  uint64_t nowUs = 0;
  uint32_t batchCounter = 0;
};

class ProbeFiller {
 public:
  static constexpr uint64_t kMinFill = 64;
  static constexpr uint64_t kMaxBuffered = 262144;
  static constexpr uint64_t kMaxProbeUs = 60000;
  static constexpr size_t kMaxMessage = 1100;
  static constexpr size_t kPaddingOverhead = 14;

  explicit ProbeFiller(const SendContext& context) : ctx_(context) {}

  // Fills and, when due, ends the probe (estimator under the congestion mutex); true when it ended.
  bool Run(const ProbeFillerPass& pass, ActiveProbe& probe, BandwidthEstimator& estimator);

  // Body bytes of a padding message for k bytes of room.
  static size_t PaddingBody(uint64_t room);

 private:
  void Fill(const ProbeFillerPass& pass, uint64_t remaining);
  void End(ActiveProbe& probe, BandwidthEstimator& estimator);

  SendContext ctx_;
  Bytes message_;
};

}  // namespace quennix
