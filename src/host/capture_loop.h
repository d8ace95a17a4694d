#pragma once
// One capture thread's passes over a CapturePipeline: take the viewer's recovery requests, process
// transport results, choose a quality level, run bandwidth probes, drain the pacer queue, capture,
// track changed cells, choose between cells and the video layer, send a tile batch within the
// byte budget and fill probes. The object holds the thread's own state; it is made when the thread
// starts and destroyed when it ends.
#include <cstdint>
#include <vector>

#include "core/dump/canvas_dump.h"
#include "host/capture/captured_frame.h"
#include "host/cells/cell_selection.h"
#include "host/cells/encoded_cell.h"
#include "host/sending/loss_handler.h"
#include "host/sending/pacer_drain.h"
#include "host/sending/probe_filler.h"
#include "host/cells/quality_level.h"
#include "host/sending/tile_batch.h"

namespace quennix {

struct CapturePipeline;

class CaptureLoop {
 public:
  static constexpr uint64_t kClosedSleepMs = 33;
  static constexpr uint64_t kBackgroundSleepMs = 50;
  static constexpr uint64_t kTrialEncodeIntervalUs = 500000;
  static constexpr uint64_t kBweLogIntervalUs = 1000000;
  static constexpr uint32_t kBigChangeCells = 16;
  static constexpr size_t kMaxPendingMoves = 256;
  static constexpr uint32_t kPromptCells = 32;  // changes this small skip the frame interval
  // With nothing to send, refine or hear back about, the wait is for the desktop alone (and the
  // viewer's requests, which wake it); the bound keeps the once-a-second log line.
  static constexpr uint32_t kQuietWaitMs = 1000;
  // The same with messages in flight: feedback that reports a loss wakes it; the bound takes the
  // acknowledgements in soon enough and is well inside the time after which an unanswered
  // message counts as lost.
  static constexpr uint32_t kResultsWaitMs = 250;

  // Sets the grid up for the capture device's size and installs the send history's listener.
  explicit CaptureLoop(CapturePipeline& pipeline);
  ~CaptureLoop();
  CaptureLoop(const CaptureLoop&) = delete;
  CaptureLoop& operator=(const CaptureLoop&) = delete;

  // One pass. Exceptions from the pass reach the caller, which ends the thread.
  void RunPass();

  uint64_t passCount() const { return passCounter_; }
  const CapturedFrame& frame() const { return frame_; }

 private:
  struct Gate {
    int64_t cap = 0, inflight = 0, available = 0;
    bool paced = false;
  };

  void TakeResync();
  void TakeKeyframeRequest();
  bool VideoChannelOpen();
  bool PausedForBackground();
  QualityLevel RunLadder(uint64_t target, uint64_t now);
  void MaybeStartProbe(uint64_t now);
  void LogBandwidth(uint64_t target, uint32_t level, Gate gate);
  bool Quiet(bool queueEmpty) const;
  uint32_t QuietTimeoutMs(const Gate& gate);
  void Capture(uint32_t timeoutMs);
  void ResizeIfNeeded(bool& resized);
  void DumpCanvas();
  void NoteBigChange(uint64_t frameTime);
  void FrameWork(const QualityLevel& row, uint64_t target, uint64_t now, uint64_t frameTime, Gate gate);
  bool TryVideo(const QualityLevel& row, uint64_t target, uint64_t now, uint64_t frameTime, uint32_t dirty);
  bool TrialPrefersVideo(uint64_t target, uint64_t now, uint32_t dirty);
  void RunTileBatch(const QualityLevel& row, uint64_t frameTime, Gate gate);
  void RunProbe(Gate gate);

  CapturePipeline& p_;
  TileBatch batch_;
  LossHandler loss_;
  PacerDrain drain_;
  ProbeFiller filler_;

  QualityLadder ladder_;
  int32_t lastLoggedLevel_ = -1;
  TileBatchThreadState thread_;
  CapturedFrame frame_;
  bool fullRefresh_ = true;
  bool hasPicture_ = false;
  bool paused_ = false;
  int32_t pointerX_ = -1, pointerY_ = -1;
  uint64_t passCounter_ = 0;
  uint64_t lastFrameUs_;
  uint64_t lastBigChangeUs_ = 0;
  ActiveProbe probe_;
  uint64_t lastBweLogUs_ = 0;
  uint64_t buffered_ = 0;
  ViewCellRect view_;
  std::vector<uint32_t> trialIds_;
  std::vector<EncodedCell> trialCells_;
  CanvasDump dump_;
};

}  // namespace quennix
