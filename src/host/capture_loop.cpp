#include "host/capture_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/env.h"
#include "core/wire/hello.h"
#include "core/log.h"
#include "host/capture_pipeline.h"
#include "host/congestion/pacing_gate.h"

namespace quennix {
namespace {

constexpr const char* kTag = "HostSession";

void SleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TileSendOptions TileOptions(const HostSessionOptions& o, bool noTileCache) {
  TileSendOptions t;
  t.noTileBundle = o.noTileBundle;
  t.noTileFec = o.noTileFec;
  t.noRefineOrder = o.noRefineOrder;
  t.noTileCache = noTileCache;
  return t;
}

std::string Kbps(uint64_t bps) { return std::to_string(bps / 1000); }

}  // namespace

// Sets lastFrameUs_ back by one frame interval of the start level, so the first picture does not
// wait for a slot. The loss handler is built before the drain, which takes a reference to it; the
// member declaration order guarantees this.
CaptureLoop::CaptureLoop(CapturePipeline& p)
    : p_(p),
      batch_(p.Context(), p.encoder, TileOptions(p.options, EnvSwitch("QUENNIX_NO_TILE_CACHE")), p.cost.avgTileBytes),
      loss_(p.Context()),
      drain_(p.Context(), loss_),
      filler_(p.Context()),
      lastFrameUs_(NowMicros() - 1000000 / QualityLevel::ForLevel(QualityLadder::kStartLevel).maxFps),
      dump_("host", CanvasDumpSchedule::Host()) {
  p_.SetupCellGrid(p_.duplicator.width(), p_.duplicator.height());
  // The send history is shared with other threads, so its listener is installed under the
  // congestion mutex.
  std::lock_guard<std::mutex> lock(p_.congestion.mutex);
  p_.congestion.history.SetResultListener(p_.congestion.results.Listener());
}

CaptureLoop::~CaptureLoop() {
  // The listener appends to the session's lists, which outlive the thread; keep it.
  frame_ = CapturedFrame{};
}

void CaptureLoop::RunPass() {
  p_.awaitingResults.store(false);
  p_.duplicator.TakeWake();  // before the requests: one that comes after them wakes the wait below
  TakeResync();
  TakeKeyframeRequest();
  loss_.ProcessSendResults(NowMicros());
  if (!VideoChannelOpen()) return;
  if (PausedForBackground()) return;

  const ViewHint hint = p_.viewer.GetViewHint();
  const CellGrid& grid = p_.cells.grid;
  view_ = BuildViewCellRect(hint.x, hint.y, hint.width, hint.height, grid.cols, grid.width, grid.height);

  const uint64_t now = NowMicros();
  const uint64_t target = p_.viewer.targetBps.load();
  const QualityLevel row = RunLadder(target, now);
  const uint64_t frameInterval = 1000000 / static_cast<uint64_t>(std::max(row.maxFps, 1));

  MaybeStartProbe(now);
  if (probe_.active()) {
    p_.pacing.SetRate(probe_.rate, 1.0);
  } else {
    p_.pacing.SetRate(target, 2.0);
  }
  p_.pacing.Refill(now);
  p_.encoder.SetTargetBandwidth(target);
  drain_.DrainPacerQueue(now);
  p_.stats.targetBitrateBps.store(target, std::memory_order_relaxed);

  Gate gate;
  gate.cap = PacingGate::InflightCap(target, probe_.active() ? probe_.size : 0);
  gate.inflight = static_cast<int64_t>(p_.congestion.InFlightBytes());
  gate.available = p_.pacing.Available(PacerDrain::kPacingClass);
  LogBandwidth(target, static_cast<uint32_t>(row.level), gate);
  const bool queueEmpty = p_.video.queue.empty();
  gate.paced = PacingGate::Paced(queueEmpty, gate.available, gate.inflight, gate.cap, buffered_);
  if (gate.paced) thread_.pacedForLog = true;
  const uint32_t timeout =
      Quiet(queueEmpty) ? QuietTimeoutMs(gate)
                        : PacingGate::CaptureTimeoutMs(p_.cells.DirtyCount() > 0, queueEmpty, gate.paced,
                                                       probe_.active(), lastFrameUs_, frameInterval, now);

  Capture(timeout);
  bool resized = false;
  ResizeIfNeeded(resized);
  if (resized) return;
  if (p_.duplicator.gdiMode()) SleepMs(16);
  DumpCanvas();

  const uint64_t frameTime = NowMicros();
  NoteBigChange(frameTime);
  // A few changed cells go out at once: the frame interval paces big changes and video, while a
  // keystroke or a marker beside a scrolling region costs little and should not wait for a slot.
  const bool prompt = !fullRefresh_ && p_.cells.DirtyCount() <= kPromptCells;
  const bool due = hasPicture_ && !gate.paced &&
                   (probe_.active() || prompt || frameTime - lastFrameUs_ >= frameInterval);
  if (due) FrameWork(row, target, now, frameTime, gate);
  if (probe_.active()) RunProbe(gate);
}

void CaptureLoop::TakeResync() {
  if (p_.viewer.resyncRequested.exchange(false)) {
    Log(kLogInfo, kTag, "Viewer requested resync \xe2\x80\x94 resending every cell.");
    fullRefresh_ = true;
    p_.video.recovery.recoveryPending = true;
    p_.video.recovery.forceIdr = true;
  }
  // Repeated on each pass while the flag is set, since a capture may time out and leave the
  // refresh unserved.
  if (fullRefresh_) p_.cells.MarkAllDirty();
}

// Uses the viewer's last good frame number to undo what later video frames were assumed to have
// delivered: their cells become dirty again, and references the viewer may not hold are moved back
// or dropped. The exchange makes several requests between two passes count as one.
void CaptureLoop::TakeKeyframeRequest() {
  if (!p_.viewer.keyframeRequested.exchange(false)) return;
  const uint32_t n = p_.viewer.lastGoodFrame.load();
  CellBitmap& dirty = p_.cells.dirty;
  uint32_t redirtied = 0;
  for (size_t i = 0; i < p_.video.history.size(); ++i) {
    const VideoFrameRecord& record = p_.video.history[i];
    // The signed difference keeps the order right when frame numbers wrap: with n = 0xFFFFFFFE,
    // record 1 gives 3 and counts as newer, while record n gives 0 and is skipped.
    if (static_cast<int32_t>(record.frameNumber - n) <= 0) continue;
    const size_t limit = std::min(record.cells.size(), dirty.size());
    for (size_t c = 0; c < limit; ++c) {
      if (record.cells[c] && !dirty[c]) {
        dirty[c] = true;
        ++redirtied;
      }
    }
  }
  VideoRecoveryState& r = p_.video.recovery;
  r.recoveryPending = true;
  // The reference only moves backwards. With n = 50, a reference of 60 becomes 50, but a valid
  // reference of 40 stays, because the viewer's good frame does not make an older one newer.
  if (!r.referenceValid || static_cast<int32_t>(r.referenceFrame - n) > 0) r.referenceFrame = n;
  r.referenceValid = true;
  for (LtrSlot& slot : r.ltr) {
    // Drops slots newer than n. With n = 50, slot 51 gives 0xFFFFFFFF and is cleared, while slots
    // 50 and 49 give 0 and 1 and stay usable for recovery.
    if (slot.valid && n - slot.frameNumber > 0x7ffffffeu) slot = LtrSlot{};
  }
  Log(kLogInfo, kTag,
      "Viewer requested a key frame after video frame #" + std::to_string(n) +
          ": next video frame is an LTR recovery frame or an IDR, " + std::to_string(redirtied) +
          " cell(s) re-dirtied.");
}

// Samples the buffered byte count together with the open state under sendMutex. The rest of the
// pass uses this one sample in buffered_, so it does not include bytes sent later in the pass.
bool CaptureLoop::VideoChannelOpen() {
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(p_.sendMutex);
    open = p_.channel.IsOpen();
    buffered_ = open ? p_.channel.BufferedAmount() : 0;
  }
  ++passCounter_;
  p_.stats.videoBufferedBytes.store(buffered_, std::memory_order_relaxed);
  if (open) return true;
  // Warns on passes 1, 31, 61 and so on; with the 33 ms sleep that is about once a second while
  // the channel stays closed.
  if (passCounter_ % 30 == 1) {
    Log(kLogWarn, kTag,
        std::string("CaptureLoop: video channel not open yet (isConnected=") + (p_.connected.load() ? "1" : "0") +
            ")");
  }
  SleepMs(kClosedSleepMs);
  return false;
}

bool CaptureLoop::PausedForBackground() {
  if (p_.viewer.background.load()) {
    if (!paused_) {
      Log(kLogInfo, kTag, "Viewer is in the background: pixels paused.");
      paused_ = true;
    }
    SleepMs(kBackgroundSleepMs);
    return true;
  }
  // Runs once, on the first pass after the pause. TakeResync has already run in this pass, so it
  // is the capture that marks the cells dirty. The next video frame must be an IDR.
  if (paused_) {
    p_.video.recovery.recoveryPending = true;
    p_.video.recovery.forceIdr = true;
    Log(kLogInfo, kTag, "Viewer is back: resending every cell.");
    paused_ = false;
    fullRefresh_ = true;
  }
  return false;
}

QualityLevel CaptureLoop::RunLadder(uint64_t target, uint64_t now) {
  const QualityLevel row = ladder_.Step(target, now, p_.options.fullResVideo);
  if (row.level != lastLoggedLevel_) {
    // The logged level starts at -1, so the first choice is logged but not counted as a change.
    if (lastLoggedLevel_ >= 0) p_.stats.qualityLevelChanges.fetch_add(1, std::memory_order_relaxed);
    Log(kLogInfo, kTag,
        "Quality level " + std::to_string(row.level) + ": max " + std::to_string(row.maxFps) + " fps at target " +
            Kbps(target) + " kbps");
    lastLoggedLevel_ = row.level;
  }
  return row;
}

void CaptureLoop::MaybeStartProbe(uint64_t now) {
  if (!p_.options.estimator.probing || probe_.active()) return;
  ProbeCluster cluster;
  {
    // The estimator has no lock of its own, so taking the cluster needs the congestion mutex; it
    // is released before the probe state is filled in.
    std::lock_guard<std::mutex> lock(p_.congestion.mutex);
    cluster = p_.congestion.estimator.TakeProbeCluster(now);
  }
  if (cluster.rate == 0) return;
  probe_.rate = cluster.rate;
  probe_.size = cluster.bytes;
  // The budget's running total at the start is the baseline from which the probe's own consumption
  // can be measured.
  probe_.consumedAtStart = p_.pacing.TotalConsumed();
  probe_.startUs = now;
  // Queued messages already carry sequence numbers and may leave in the drain that follows, so the
  // probe's range starts with the oldest of them. With 120 waiting and 130 next, it starts at 120;
  // with an empty queue, at 130.
  probe_.firstSeq = p_.video.queue.OldestSeq().value_or(p_.nextSeq);
  Log(kLogInfo, kTag,
      "BWE probe start: " + Kbps(cluster.rate) + " kbps, " + std::to_string(cluster.bytes >> 10) + " KB");
}

void CaptureLoop::LogBandwidth(uint64_t target, uint32_t level, Gate gate) {
  const uint64_t now = NowMicros();
  // A time of 0 means nothing has been logged yet, so the first line appears without waiting.
  if (lastBweLogUs_ != 0 && now - lastBweLogUs_ < kBweLogIntervalUs) return;
  lastBweLogUs_ = now;
  const double raw = p_.viewer.rawLoss.load();
  const double fec = p_.viewer.fecLoss.load();
  char fecText[32];
  // Rounds to a tenth of a percent: a loss of 0.0237 becomes 24 tenths and prints as 2.4.
  std::snprintf(fecText, sizeof(fecText), "%.1f", std::floor(fec * 1000.0 + 0.5) / 10.0);
  std::string line = "BWE: target=" + Kbps(target) + " kbps" + " acked=" + Kbps(p_.viewer.ackedBps.load()) +
                     " kbps" + " delay=" + Kbps(p_.stats.delayBasedBps.load()) + " kbps" +
                     " loss=" + Kbps(p_.stats.lossBasedBps.load()) + " kbps" + " (" +
                     std::to_string(static_cast<int64_t>(std::floor(raw * 100.0 + 0.5))) + " % lost, " + fecText +
                     " % for FEC)" + " | level=" + std::to_string(level) +
                     " | buffered=" + std::to_string(buffered_ >> 10) + " KB" +
                     " | inflight=" + std::to_string(static_cast<uint64_t>(gate.inflight) >> 10) + " KB" +
                     " | dirty=" + std::to_string(p_.cells.DirtyCount()) + " cells";
  if (thread_.pacedForLog) line += " | paced";
  thread_.pacedForLog = false;
  Log(kLogInfo, kTag, line);
}

// Nothing dirty, lossy, queued, moving or probing: only the desktop, a viewer request or the
// results of what is still in flight can give this thread work.
bool CaptureLoop::Quiet(bool queueEmpty) const {
  const HostCellState& cells = p_.cells;
  return !p_.options.captureIdlePoll && queueEmpty && !probe_.active() && !fullRefresh_ && cells.DirtyCount() == 0 &&
         cells.lossy.lossyCount == 0 && cells.pendingMoves.empty();
}

// The flag goes up before in-flight is read again: feedback that empties it after the read wakes
// the wait, and feedback before it shows in the read.
uint32_t CaptureLoop::QuietTimeoutMs(const Gate& gate) {
  if (gate.inflight == 0) return kQuietWaitMs;
  p_.awaitingResults.store(true);
  return p_.congestion.InFlightBytes() == 0 ? kQuietWaitMs : kResultsWaitMs;
}

void CaptureLoop::Capture(uint32_t timeoutMs) {
  const uint64_t before = NowMicros();
  const bool got = p_.duplicator.CaptureFrame(timeoutMs, frame_, fullRefresh_);
  p_.gdiMode.store(p_.duplicator.gdiMode());
  if (!got) {
    // A capture that fails in under 1 ms although it was allowed to wait would make the loop spin,
    // so it pauses briefly. A zero timeout asked for no wait and gets none.
    if (timeoutMs != 0 && NowMicros() - before < 1000) SleepMs(2);
    return;
  }
  p_.stats.captureTimeSumUs.fetch_add(NowMicros() - before, std::memory_order_relaxed);
  p_.stats.captures.fetch_add(1, std::memory_order_relaxed);
  hasPicture_ = frame_.texture != nullptr || frame_.cpuPixels != nullptr;
  HostCellState& cells = p_.cells;
  // Every cell is resent from this picture, so moves waiting to be sent would be redundant. The
  // flag is cleared only here, after a successful capture.
  if (fullRefresh_) {
    cells.MarkAllDirty();
    cells.pendingMoves.clear();
    fullRefresh_ = false;
    thread_.afterFullRefresh = true;
  } else {
    // Moves are tested before this capture's dirty rectangles are marked. Otherwise a source
    // repainted in this same capture would count as stale and its move would be turned into resent
    // pixels for no reason.
    cells.grid.FilterMoveRects(frame_.moveRects, cells.dirty, cells.pendingMoves);
    cells.MarkRectsDirty(frame_.dirtyRects);
    cells.lossy.StampChanged(cells.dirty, NowMicros());
  }
  if (frame_.pointerUpdated != 0) {
    pointerX_ = frame_.cursor.x;
    pointerY_ = frame_.cursor.y;
    p_.SendCursorUpdate(frame_, NowMicros());
  }
}

void CaptureLoop::ResizeIfNeeded(bool& resized) {
  const CellGrid& grid = p_.cells.grid;
  if (p_.duplicator.width() == grid.width && p_.duplicator.height() == grid.height) return;
  p_.HandleDesktopResize(p_.duplicator.width(), p_.duplicator.height());
  // Dropping the frame keeps a picture of the old size from being encoded against the new grid;
  // hasPicture_ then blocks frame work until a capture succeeds.
  frame_ = CapturedFrame{};
  hasPicture_ = false;
  thread_.afterFullRefresh = false;
  fullRefresh_ = true;
  p_.cells.pendingMoves.clear();
  resized = true;
}

void CaptureLoop::DumpCanvas() {
  if (!dump_.Enabled() || !hasPicture_) return;
  const uint64_t tMs = NowMicros() / 1000;
  if (!dump_.IsDue(tMs)) return;
  if (frame_.cpuPixels != nullptr) {
    dump_.DumpBuffer(frame_.cpuPixels, static_cast<uint32_t>(frame_.width), static_cast<uint32_t>(frame_.height), tMs);
  } else if (frame_.texture) {
    dump_.DumpBuffer(frame_.texture->data(), frame_.texture->width(), frame_.texture->height(), tMs);
  }
}

void CaptureLoop::NoteBigChange(uint64_t frameTime) {
  const uint32_t dirty = p_.cells.DirtyCount();
  if (dirty >= kBigChangeCells) {
    // The first big change only starts the clock, since there is no earlier one to measure a gap
    // from. After that, a gap of 1000000 us or more counts as following a quiet period.
    if (lastBigChangeUs_ != 0 && p_.options.estimator.probing) {
      std::lock_guard<std::mutex> lock(p_.congestion.mutex);
      p_.congestion.estimator.MaybeRequestProbe(frameTime, frameTime - lastBigChangeUs_ >= 1000000);
    }
    lastBigChangeUs_ = frameTime;
  }
  // Sharpening keeps its own time with its own threshold, so a change can postpone one and not
  // touch the other.
  if (dirty > p_.cells.lossy.BusyThreshold()) p_.sharpen.lastBigChangeUs = frameTime;
}

void CaptureLoop::FrameWork(const QualityLevel& row, uint64_t target, uint64_t now, uint64_t frameTime, Gate gate) {
  HostCellState& cells = p_.cells;
  // Above 256 moves, their destinations are sent as pixels instead. This happens before the dirty
  // count is taken, so the video choice sees the added cells.
  if (cells.pendingMoves.size() > kMaxPendingMoves) {
    for (const MoveRect& move : cells.pendingMoves) cells.grid.MarkRect(move, cells.dirty);
    cells.pendingMoves.clear();
  }
  if (TryVideo(row, target, now, frameTime, cells.DirtyCount())) return;
  RunTileBatch(row, frameTime, gate);
}

// The video layer's turn: a sharpen pass, a forced video frame or a frame the cost model prefers
// as video. True when the layer took the frame.
bool CaptureLoop::TryVideo(const QualityLevel& row, uint64_t target, uint64_t now, uint64_t frameTime,
                           uint32_t dirty) {
  const HostSessionOptions& o = p_.options;
  VideoLayer& layer = *p_.videoLayer;
  const bool eligible = !o.noVideoLayer && !layer.GivenUp() && frame_.texture != nullptr &&
                        (p_.viewer.capabilities.load() & Capability::VideoLayer) != 0;
  if (!eligible) return false;
  SharpenSchedule& sharpen = p_.sharpen;
  // A sharpen pass needs a still picture: nothing dirty, no moves waiting and no recovery due,
  // with the encoder already open.
  if (dirty == 0 && o.sharpen && p_.cells.pendingMoves.empty() && !p_.video.recovery.recoveryPending &&
      layer.EncoderOpen() &&
      sharpen.IsDue(now, row.maxFps, p_.cells.lossy.lossyCount, p_.cost.avgTileBytes, target)) {
    if (layer.SendVideoFrame(frame_, row, target, now, true)) {
      ++sharpen.count;
      if (++p_.sharpenPasses <= 6) {
        Log(kLogInfo, kTag,
            "Sharpen pass " + std::to_string(sharpen.count) + ": " + std::to_string(layer.LastUnitBytes()) +
                " B for " + std::to_string(p_.cells.lossy.lossyCount) + " lossy cells.");
      }
      lastFrameUs_ = frameTime;
      return true;
    }
    // A failed pass ends the current sharpening run instead of retrying it on each pass.
    sharpen.count = SharpenSchedule::kIdle;
  }
  if (dirty == 0) return false;
  bool video = o.forceVideo;
  if (!video && p_.cost.PreferVideo(dirty, target, now, true, thread_.afterFullRefresh)) {
    video = TrialPrefersVideo(target, now, dirty);
  }
  // When the layer cannot send, the cells are still dirty and the caller falls through to the tile
  // batch.
  if (!video || !layer.SendVideoFrame(frame_, row, target, now, false)) return false;
  lastFrameUs_ = frameTime;
  thread_.afterFullRefresh = false;
  return true;
}

// At most every 500 ms the cells are encoded for real to learn what they cost; the trial's cells
// are discarded.
bool CaptureLoop::TrialPrefersVideo(uint64_t target, uint64_t now, uint32_t dirty) {
  // Each early true keeps the cost model's preference for video: a trial ran too recently, no cell
  // was picked, or encoding failed.
  if (now - p_.lastTrialEncodeUs < kTrialEncodeIntervalUs) return true;
  p_.lastTrialEncodeUs = now;
  p_.cells.grid.PickCells(p_.cells.dirty, p_.cells.grid.CellCount(), pointerX_, pointerY_, trialIds_);
  if (trialIds_.empty()) return true;
  trialCells_.clear();
  if (!p_.encoder.EncodeCells(frame_.texture.get(), frame_.cpuPixels, trialIds_, trialCells_, batch_.TileCache())) {
    return true;
  }
  double bytes = 0;
  for (const EncodedCell& cell : trialCells_) bytes += static_cast<double>(cell.payload.size() + TileBatch::kTileOverhead);
  // The average includes the per-tile overhead and is at least 1 byte. It replaces the estimate in
  // both the cost model and the thread state.
  const double average = std::max(1.0, bytes / static_cast<double>(trialCells_.size()));
  p_.cost.avgTileBytes = average;
  thread_.workingAvgTileBytes = average;
  // Clears the earlier choice before the model is asked again with the measured size.
  p_.cost.lastVideoChoiceUs = 0;
  trialCells_.clear();
  return p_.cost.PreferVideo(dirty, target, now, true, thread_.afterFullRefresh);
}

void CaptureLoop::RunTileBatch(const QualityLevel& row, uint64_t frameTime, Gate gate) {
  TileBatchPass pass;
  pass.inflightCap = gate.cap;
  pass.inflightBytes = gate.inflight;
  pass.available = gate.available;
  pass.settleMs = static_cast<uint32_t>(row.settleMs);
  pass.deferWhenBusy = row.deferWhenBusy != 0;
  pass.pointerX = pointerX_;
  pass.pointerY = pointerY_;
  pass.view = &view_;
  pass.frame = &frame_;
  pass.nowUs = frameTime;
  pass.passCounter = passCounter_;
  pass.bufferedAmount = buffered_;
  pass.probeActive = probe_.active();
  pass.viewerCapabilities = p_.viewer.capabilities.load();
  pass.rttUs = p_.viewer.rttUs.load();
  pass.fecLoss = p_.viewer.fecLoss.load();
  const TileBatchResult result = batch_.Run(pass, thread_);
  // Only a batch that encoded something restarts the frame interval, so an empty one does not
  // delay the next change.
  if (result.encoded) lastFrameUs_ = frameTime;
}

void CaptureLoop::RunProbe(Gate gate) {
  ProbeFillerPass pass;
  pass.inflightCap = gate.cap;
  // Read again because the tile batch may have added bytes since the gate was taken; the cap is
  // still the gate's.
  pass.inflightBytes = static_cast<int64_t>(p_.congestion.InFlightBytes());
  pass.bufferedAmount = buffered_;
  pass.bundlesPossible = batch_.UseBundles(p_.viewer.capabilities.load());
  pass.anyDirty = p_.cells.DirtyCount() > 0;
  pass.nowUs = NowMicros();
  pass.batchCounter = batch_.batchCounter();
  filler_.Run(pass, probe_, p_.congestion.estimator);
}

}  // namespace quennix
