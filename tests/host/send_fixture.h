#pragma once
// The session parts the send components share, owned together so that a test can build a
// SendContext over them the way the host session does.
#include <atomic>
#include <mutex>

#include "core/caches/host_cell_cache.h"
#include "core/feedback/send_history.h"
#include "core/stats/session_stats.h"
#include "fake_video_channel_for_test.h"
#include "host/cells/host_cell_state.h"
#include "host/congestion/pacing_budget.h"
#include "host/sending/send_context.h"
#include "host/sending/send_results.h"
#include "host/sending/tile_fec_group_list.h"
#include "host/sending/video_send_state.h"

namespace quennix::test {

struct SendFixture {
  std::mutex sendMutex;
  FakeVideoChannelForTest channel;
  std::mutex congestionMutex;
  SendHistory history;
  SendResults results;
  PacingBudget pacing;
  HostCellCache cache;
  HostCellState cells;
  TileFecGroupList fecGroups;
  VideoSendState video;
  SessionStats stats;
  uint32_t nextSeq = 1;
  uint32_t lastTileFrame = 0;
  std::atomic<uint64_t> rttUs{0};

  SendFixture(uint32_t width = 640, uint32_t height = 384) {
    cells.SetupCellGrid(width, height);
    history.SetResultListener(results.Listener());
  }

  SendContext Context() {
    return SendContext{sendMutex, channel, congestionMutex, history, results, pacing, cache, cells,
                       fecGroups, video,   stats, nextSeq,        lastTileFrame, rttUs};
  }
};

}  // namespace quennix::test
