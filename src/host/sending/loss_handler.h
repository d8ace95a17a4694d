#pragma once
// What the host does with transport results, once per capture pass before anything is captured
// (ProcessSendResults): confirms or frees cache slots, forgives lost tiles the viewer rebuilds from
// parity, re-dirties the other lost cells and the destinations of moves sent since the oldest loss,
// acknowledges video fragments for the long-term references, and retransmits lost video fragments
// or gives their frames up (RecoverLostVideo). Also prunes and recycles the sent-frame history.
// Capture thread only; takes the congestion mutex just to move the shared result lists out.
#include <cstdint>
#include <span>
#include <vector>

#include "core/wire/move_rect.h"
#include "host/sending/send_context.h"
#include "host/sending/send_results.h"

namespace quennix {

struct VideoFrameRecord;

class LossHandler {
 public:
  // Retransmission limits: a fragment goes out at most three times, never for a non-key frame
  // over a slow round trip, and not after the frame's own lifetime.
  static constexpr uint8_t kMaxRetransmissions = 2;
  static constexpr uint64_t kSlowRttUs = 100000;
  static constexpr uint64_t kKeyFrameLifetimeUs = 5000000;
  static constexpr uint64_t kFrameLifetimeUs = 600000;

  explicit LossHandler(const SendContext& context) : ctx_(context) {}

  void ProcessSendResults(uint64_t nowUs);
  void RecoverLostVideo(std::span<const uint32_t> lost, uint64_t nowUs);
  void PruneVideoHistory(uint64_t nowUs);
  void RecycleVideoRecord(VideoFrameRecord& record);

 private:
  void ForgiveRebuildableCells();
  void AcknowledgeVideo(uint32_t seq);
  void Retransmit(VideoFrameRecord& record, uint16_t fragment);
  void GiveUpFrom(size_t index);
  void MarkLostCellsDirty();

  SendContext ctx_;
  // Reused from pass to pass.
  SendResults taken_;
  std::vector<int32_t> expiredCells_;
  std::vector<uint32_t> lostCells_;
  std::vector<MoveRect> moves_;
};

}  // namespace quennix
