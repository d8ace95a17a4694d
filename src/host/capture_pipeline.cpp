/*
 * Wires the capture thread's components together and carries out the steps that touch several of
 * them at once. A desktop resize runs through encoder, grid and published size before the session
 * is told, so its callback finds them in agreement. Cursor messages bypass the tile and video
 * paths and go straight to the channel.
 */
#include "host/capture_pipeline.h"

#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "host/video/host_video_layer.h"
#include "platform/h264_encoder_session.h"

namespace quennix {

CapturePipeline::CapturePipeline(CaptureDeviceFactory openDevice, HostVideoChannel& videoChannel,
                                 SessionStats& sessionStats)
    : input(HostInputOptions::FromEnv()),
      channel(videoChannel),
      stats(sessionStats),
      duplicator(std::move(openDevice)) {
  // Runs in the body because the context refers to members that must exist first. The callback is
  // looked up when called, so it can be set after construction.
  VideoLayerContext video{Context(), options, viewer, sharpen,
                          [this](const std::string& name, bool hardware, bool zeroCopy) {
                            if (onVideoLayerOn) onVideoLayerOn(name, hardware, zeroCopy);
                          }};
  videoLayer = std::make_unique<HostVideoLayer>(std::move(video), std::make_unique<SystemH264Catalog>());
}

SendContext CapturePipeline::Context() {
  // The mutexes cannot be copied, so the context refers back to this pipeline and must not outlive
  // it.
  return SendContext{sendMutex,       channel, congestion.mutex, congestion.history, congestion.results,
                     pacing,          cache,   cells,            fecGroups,          video,
                     stats,           nextSeq, lastTileFrame,    viewer.rttUs};
}

void CapturePipeline::SetupCellGrid(uint32_t width, uint32_t height) {
  // Cell numbers depend on the column count, so records made for the old grid would point at the
  // wrong places.
  cells.SetupCellGrid(width, height);
  cost.lastVideoChoiceUs = 0;
  fecGroups.Clear();
  video.history.Clear();
  video.sequenceMap.clear();
  video.queue.Clear();
  video.recovery = VideoRecoveryState{};  // recovery pending and force IDR, no LTR, no reference
}

void CapturePipeline::HandleDesktopResize(uint32_t width, uint32_t height) {
  Log(kLogInfo, "HostSession",
      "Desktop size changed " + std::to_string(cells.grid.width) + "x" + std::to_string(cells.grid.height) + " -> " +
          std::to_string(width) + "x" + std::to_string(height) + ": resyncing.");
  encoder.Initialize(width, height);
  SetupCellGrid(width, height);
  cells.pendingMoves.clear();
  SetDesktopSize(width, height);
  if (onDesktopResize) onDesktopResize(width, height);
}

void CapturePipeline::SendCursorUpdate(const CapturedFrame& frame, uint64_t nowUs) {
  // Built before the lock is taken, which keeps other senders from waiting on it.
  cursor.Build(frame, nowUs, cursorMessage_);
  std::lock_guard<std::mutex> lock(sendMutex);
  try {
    if (!channel.IsOpen() || !channel.Send(cursorMessage_.data(), cursorMessage_.size())) return;
  } catch (...) {
    return;  // a failed pointer update is simply dropped
  }
  // Reached only after a successful send, so dropped updates are neither counted nor charged.
  stats.bytesSent[static_cast<int>(MessageType::CursorUpdatePacket)].fetch_add(cursorMessage_.size(),
                                                                               std::memory_order_relaxed);
  pacing.Consume(cursorMessage_.size());
}

}  // namespace quennix
