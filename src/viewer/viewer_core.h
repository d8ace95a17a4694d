#pragma once
// The viewer's protocol engine. It takes whole framed messages from "video" and "input" with the
// time of arrival, rebuilds lost packets from parity, orders tile frames, decodes cells, admits
// video units, keeps the host informed (feedback, Ping, recovery requests) and reports everything
// through the ViewerSink. It knows nothing of the network, threads or the screen: the owner calls
// it under one mutex, and every time value is the steady clock in microseconds.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/feedback/arrival_log.h"
#include "core/wire/buffer_pool.h"
#include "core/pavix/pavix_cell_decoder.h"
#include "core/caches/viewer_cell_cache.h"
#include "viewer/frame_sequencer.h"
#include "viewer/tile_bundle_store.h"
#include "viewer/tile_chunk_map.h"
#include "viewer/video_admission.h"
#include "viewer/video_frame_assembler.h"
#include "viewer/viewer_cell_grid.h"
#include "viewer/viewer_clock.h"
#include "viewer/viewer_core_options.h"
#include "viewer/viewer_core_stats.h"
#include "viewer/viewer_sink.h"
#include "viewer/viewer_tile.h"

namespace quennix {

class ViewerCore {
 public:
  using Tile = ViewerTile;
  using Sequencer = FrameSequencer<Tile>;

  static constexpr uint64_t kPingIntervalUs = 250000;
  static constexpr uint64_t kResyncAfterUs = 3000000;
  static constexpr uint64_t kMinKeyframeIntervalUs = 200000;
  static constexpr uint64_t kMaxKeyframeIntervalUs = 2000000;

  ViewerCore(ViewerSink sink, ViewerCoreOptions options);
  ViewerCore(const ViewerCore&) = delete;
  ViewerCore& operator=(const ViewerCore&) = delete;

  // One complete framed message, type byte included.
  void HandleMessage(const uint8_t* message, uint64_t size, uint64_t nowUs);
  // Every 10 ms: feedback, gap time-outs, held video frames, Ping, resync.
  void Tick(uint64_t nowUs);
  // When "input" opens: the viewer's Hello, then the first Ping.
  void SendHello(uint64_t nowUs);
  // Frames the payload and passes it to the send sink.
  void SendMessage(uint8_t type, const uint8_t* payload, uint64_t size);
  ViewerCoreStats GetStats() const;

  // When "video" opens: starts the resync timer.
  void OnVideoChannelOpen(uint64_t nowUs);
  // The decoder rejected a unit.
  void OnVideoDecodeFailed(uint64_t nowUs);
  // The decoder produced a picture for this unit and it has been handed on.
  void OnVideoFrameDecoded(uint32_t frameNumber);

  uint32_t Caps() const { return options_.caps; }
  uint32_t DesktopWidth() const { return width_; }
  uint32_t DesktopHeight() const { return height_; }
  uint32_t Cols() const { return cols_; }
  uint32_t Rows() const { return rows_; }
  const ViewerCellGrid& CellGrid() const { return grid_; }
  uint64_t ReorderHoldUs() const { return arrivals_.ReorderWindow(); }
  bool WaitingForIdr() const { return admission_.WaitingForIdr(); }
  const std::deque<uint32_t>& LtrFrames() const { return admission_.LtrFrames(); }

 private:
  enum BundleResult : int { kUsed = 0, kNotUsable = 1, kMalformed = 2 };

  // Dispatch targets.
  void HandleCursor(std::span<const uint8_t> payload);
  void HandleHello(std::span<const uint8_t> payload);
  bool CanHoldDesktop(uint32_t width, uint32_t height) const;
  void HandleTile(std::span<const uint8_t> payload, uint64_t nowUs);
  void HandleFrameHeader(std::span<const uint8_t> payload, uint64_t nowUs);
  void HandleTileBundle(std::span<const uint8_t> payload, uint64_t nowUs);
  void HandleTileParity(uint32_t seq, uint32_t frameNumber, std::span<const uint8_t> body, uint64_t nowUs);
  void HandleVideoFragment(std::span<const uint8_t> payload, uint64_t nowUs);
  void HandleVideoXorParity(std::span<const uint8_t> payload, uint64_t nowUs);
  void HandleVideoFecParity(std::span<const uint8_t> payload, uint64_t nowUs);
  void HandlePong(std::span<const uint8_t> payload, uint64_t nowUs);

  // Tiles.
  CellRect CellRectOf(uint32_t cell) const;
  bool IsLateTileRefused(uint32_t frameNumber, const CellRect& rect) const;
  std::optional<Tile> DecodeTile(uint32_t cell, uint8_t mode, uint8_t flags, uint16_t slot, uint32_t carrierSeq,
                                 std::span<const uint8_t> payload);
  bool SubmitTiles(uint32_t frameNumber, std::vector<Tile>& tiles, uint64_t nowUs);
  bool ApplyTile(uint32_t frameNumber, const Tile& tile);
  void ApplyFrame(Sequencer::Frame& frame);
  void ApplyMoves(const std::vector<MoveRect>& moves);
  void EmitCellMapAndFrameApplied(uint64_t captureUs);
  void OnFrameDataReceived(uint32_t seq, uint64_t nowUs);

  // Bundles.
  int DecodeTileBundle(uint32_t seq, uint32_t frameNumber, uint8_t kind, std::span<const uint8_t> body, uint64_t nowUs);
  int DecodeCellsBundle(uint32_t seq, uint32_t frameNumber, std::span<const uint8_t> body, uint64_t nowUs);
  int DecodePieceBundle(uint32_t seq, uint32_t frameNumber, std::span<const uint8_t> body, uint64_t nowUs);
  void DecodeRebuilt(std::vector<RebuiltBundle>& rebuilt, uint64_t nowUs);

  // Video.
  void AfterVideoMessage(uint32_t seq, std::vector<AssembledVideoFrame>& frames, uint64_t nowUs);
  void CheckVideoRecovery(std::vector<AssembledVideoFrame>& frames, uint64_t nowUs);
  void AdmitVideoFrame(const AssembledVideoFrame& frame, uint64_t nowUs);

  // Clock and requests.
  void SendTransportFeedback(uint64_t nowUs);
  void SendPing(uint64_t nowUs);
  void SendKeyframeRequest(uint64_t nowUs);
  void Log(const std::string& line);

  ViewerSink sink_;
  ViewerCoreOptions options_;

  uint32_t width_ = 0, height_ = 0, cols_ = 0, rows_ = 0;
  ViewerCellGrid grid_;
  Sequencer sequencer_;
  PavixCellDecoder decoder_;
  ViewerCellCache cache_;
  BufferPool pool_{BufferPool::kViewerCount, BufferPool::kViewerCapacity};
  ArrivalLog arrivals_;
  bool dataReceived_ = false;

  TileBundleStore bundles_;
  TileChunkMap chunks_;
  VideoFrameAssembler assembler_;
  VideoAdmission admission_;

  ViewerClock clock_;
  uint64_t lastPingUs_ = 0;
  uint64_t videoOpenUs_ = 0;
  uint64_t lastResyncUs_ = 0;
  bool keyframeRequested_ = false;
  uint64_t lastKeyframeRequestUs_ = 0;
  uint32_t lastGoodVideoFrame_ = 0;

  ViewerCoreStats stats_;
};

}  // namespace quennix
