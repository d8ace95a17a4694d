#pragma once
// Everything the host keeps about video messages between passes: the pacer queue, which seq
// carried which fragment, the sent-frame history, the recovery state and the pool the fragment
// buffers come from and return to. One per session; the video layer fills it, the loss handling
// and the pacer drain consume it. With no video layer it simply stays empty. Capture thread only
// (the pool has its own mutex).
#include "core/wire/buffer_pool.h"
#include "host/sending/video_frame_history.h"
#include "host/sending/video_recovery_state.h"
#include "host/sending/video_send_queue.h"

namespace quennix {

struct VideoSendState {
  VideoSendQueue queue;
  VideoSequenceMap sequenceMap;
  VideoFrameHistory history;
  VideoRecoveryState recovery;
  BufferPool pool{BufferPool::kHostCount, BufferPool::kHostCapacity};
};

}  // namespace quennix
