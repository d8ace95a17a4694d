#include "host/sending/pacer_drain.h"

#include "core/wire/message_type.h"
#include "core/feedback/send_history.h"
#include "core/stats/session_stats.h"
#include "host/sending/loss_handler.h"
#include "host/congestion/pacing_budget.h"
#include "host/sending/video_channel_port.h"
#include "host/sending/video_send_state.h"

namespace quennix {

namespace {

bool SendOn(VideoChannelPort& channel, const Bytes& bytes) {
  try {
    return channel.IsOpen() && channel.Send(bytes.data(), bytes.size());
  } catch (...) {
    return false;
  }
}

}  // namespace

uint64_t PacerDrain::DrainPacerQueue(uint64_t nowUs) {
  VideoSendQueue& queue = ctx_.video.queue;
  if (queue.empty()) return 0;
  uint64_t sum = 0;
  unsent_.clear();
  {
    std::lock_guard<std::mutex> sendLock(ctx_.sendMutex);
    while (!queue.empty() && ctx_.pacing.Available(kPacingClass) > 0) {
      const SendQueueEntry& entry = queue.Front();
      static const Bytes kNothing;
      const Bytes& bytes = entry.bytes ? *entry.bytes : kNothing;
      if (!SendOn(ctx_.channel, bytes)) {
        // Everything still queued is lost; recovered below, outside the send mutex.
        for (const SendQueueEntry& e : queue.entries()) unsent_.push_back(e.seq);
        queue.Clear();
        break;
      }
      const auto size = static_cast<uint32_t>(bytes.size());
      {
        std::lock_guard<std::mutex> lock(ctx_.congestionMutex);
        ctx_.history.OnSingleSent(entry.seq, entry.parity ? SendHistory::kUntracked : SendHistory::kSeveralOrNoCell,
                                  size, nowUs, 0);
      }
      ctx_.pacing.Consume(size);
      sum += size;
      queue.PopFront();
    }
  }
  if (!unsent_.empty()) loss_.RecoverLostVideo(unsent_, nowUs);
  ctx_.stats.bytesSent[static_cast<int>(MessageType::VideoFragment)].fetch_add(sum, std::memory_order_relaxed);
  return sum;
}

}  // namespace quennix
