#pragma once
// Everything a host session's capture thread works with, and what the network-layer threads share
// with it: capture and cell encoding, the cell state, the transport state, the video layer's
// bookkeeping and the viewer's requests. HostSession owns one and adds the peer connection and
// input injection around it; the capture-loop benchmark drives one with a channel of its own.
//
// Threads: members are the capture thread's unless marked. Lock order: sendMutex before
// congestion.mutex; the view-hint mutex and the buffer pool's mutex are leaves.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/caches/host_cell_cache.h"
#include "core/stats/session_stats.h"
#include "host/sending/cursor_sender.h"
#include "host/capture/desktop_duplicator.h"
#include "host/cells/host_cell_state.h"
#include "host/host_congestion.h"
#include "host/host_session_options.h"
#include "host/host_viewer_state.h"
#include "host/congestion/pacing_budget.h"
#include "host/cells/pavix_encoder.h"
#include "host/sending/send_context.h"
#include "host/sending/tile_cost_model.h"
#include "host/sending/tile_fec_group_list.h"
#include "host/sending/video_channel_port.h"
#include "host/video/video_layer.h"
#include "host/sending/video_send_state.h"

namespace quennix {

// The "video" channel as the session gives it to the pipeline; every call under sendMutex.
class HostVideoChannel : public VideoChannelPort {
 public:
  // Bytes taken and not yet handed to the transport; 0 without a channel.
  virtual uint64_t BufferedAmount() = 0;
  // Ends the channel; the viewer then ends the session.
  virtual void Close() = 0;
};

struct CapturePipeline {
  CapturePipeline(CaptureDeviceFactory openDevice, HostVideoChannel& channel, SessionStats& stats);

  // Read-only once capture can start.
  HostSessionOptions options;
  HostInputOptions input;

  // Any thread.
  std::atomic<bool> running{false};
  std::atomic<bool> connected{false};
  std::atomic<bool> gdiMode{false};  // the duplicator's engine after its last capture
  // The capture thread waits for the results of what it sent, and nothing else: feedback that
  // reports a loss should wake it.
  std::atomic<bool> awaitingResults{false};
  std::atomic<uint64_t> desktopSize{0};  // width << 32 | height of the captured desktop
  std::mutex sendMutex;
  HostVideoChannel& channel;  // under sendMutex
  HostCongestion congestion;  // under congestion.mutex
  HostViewerState viewer;
  SessionStats& stats;

  // Capture thread.
  PacingBudget pacing;
  HostCellCache cache;
  HostCellState cells;
  TileFecGroupList fecGroups;
  VideoSendState video;
  uint32_t nextSeq = 1;  // the transport sequence counter, never reset
  uint32_t lastTileFrame = 0;
  DesktopDuplicator duplicator;
  PavixEncoder encoder;
  std::unique_ptr<VideoLayer> videoLayer;
  TileCostModel cost;
  uint64_t lastTrialEncodeUs = 0;
  SharpenSchedule sharpen;
  uint32_t sharpenPasses = 0;
  CursorSender cursor;

  // Called on the capture thread after a desktop size change, once the grid is set up again: the
  // session re-initialises input injection and sends a new Hello.
  std::function<void(uint32_t width, uint32_t height)> onDesktopResize;
  // Called on the capture thread when the video layer opens its encoder.
  std::function<void(const std::string& name, bool hardware, bool zeroCopy)> onVideoLayerOn;

  SendContext Context();
  void SetDesktopSize(uint32_t width, uint32_t height) { desktopSize.store(uint64_t{width} << 32 | height); }

  // A new grid for the desktop size; forgets the FEC groups, the video records and queue, and
  // makes the next video frame a key frame.
  void SetupCellGrid(uint32_t width, uint32_t height);
  void HandleDesktopResize(uint32_t width, uint32_t height);
  // Puts the frame's pointer state on "video" when it is open; charged to the pacing budget but
  // never held back by it.
  void SendCursorUpdate(const CapturedFrame& frame, uint64_t nowUs);

 private:
  Bytes cursorMessage_;
};

}  // namespace quennix
