#pragma once
// The lossless tile path of one capture pass, run when a frame is due and the video layer did not
// take it: picks the dirty cells (and settled lossy cells to refine) that the pass's byte budget
// allows, encodes them, announces them with a FrameHeader and sends them as TileBundle messages
// (or one Tile message per cell when bundles are off), keeping dirty and lossy bits, the cell
// cache, the send history, the pacing budget, the FEC groups and the statistics in step with what
// actually left. The capture loop builds a TileBatchPass from the pass's pacing gate and calls Run.
// Capture thread only.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/move_rect.h"
#include "host/sending/send_context.h"
#include "host/sending/tile_packetizer.h"

namespace quennix {

class PavixEncoder;
struct EncodedCell;
struct CapturedFrame;
struct ViewCellRect;

// Switches read once per session.
struct TileSendOptions {
  bool noTileBundle = false;   // QUENNIX_NO_TILE_BUNDLE
  bool noTileFec = false;      // QUENNIX_NO_TILE_FEC
  bool noRefineOrder = false;  // QUENNIX_NO_REFINE_ORDER
  bool noTileCache = false;    // QUENNIX_NO_TILE_CACHE (read by the capture thread)
};

// Inputs of one pass, computed earlier in the pass by the capture loop.
struct TileBatchPass {
  int64_t inflightCap = 0;
  int64_t inflightBytes = 0;
  int64_t available = 0;  // PacingBudget::Available (class 3)
  uint32_t settleMs = 0;  // of the quality level's row
  bool deferWhenBusy = false;
  int32_t pointerX = -1, pointerY = -1;
  const ViewCellRect* view = nullptr;
  const CapturedFrame* frame = nullptr;
  uint64_t nowUs = 0;
  uint64_t passCounter = 0;
  uint64_t bufferedAmount = 0;  // the "video" channel's, for the log line
  bool probeActive = false;
  uint32_t viewerCapabilities = 0;
  uint64_t rttUs = 0;
  double fecLoss = 0;  // the loss fraction parity is sized from
};

// The capture thread's flags and working average that a batch reads and writes.
struct TileBatchThreadState {
  bool afterFullRefresh = false;  // read and cleared
  bool pacedForLog = false;       // set when something had to wait
  double workingAvgTileBytes = 4096.0;
};

struct TileBatchResult {
  bool encoded = false;  // an encode ran: the loop's time of the last frame becomes the frame time
  uint32_t sent = 0;
  uint32_t deferred = 0;
  uint64_t bytes = 0;  // tile and bundle messages, parity included, FrameHeader not
  int64_t inflightBytes = 0;  // the pass's in-flight bytes after the batch
};

class TileBatch {
 public:
  static constexpr uint32_t kBundleCapability = 0x80;
  static constexpr size_t kTileOverhead = 19;  // the cost of one Tile message beyond its payload
  static constexpr uint32_t kMinPick = 8;
  static constexpr double kMinCellCost = 256.0;
  static constexpr uint32_t kLoggedRefinements = 5;

  // avgTileBytes is the session's TileCostModel average, updated with the working copy.
  TileBatch(const SendContext& context, PavixEncoder& encoder, const TileSendOptions& options, double& avgTileBytes);
  ~TileBatch();

  TileBatchResult Run(const TileBatchPass& pass, TileBatchThreadState& thread);

  // One per sent FrameHeader; the probe filler writes it into its padding.
  uint32_t batchCounter() const { return batchCounter_; }

  // Cells travel in bundles to a viewer that announced them, unless bundles are switched off.
  bool UseBundles(uint32_t viewerCapabilities) const;
  // The cell cache cells are stored in, or null when it is switched off.
  HostCellCache* TileCache() const;

 private:
  void PickRefineCells(const TileBatchPass& pass, uint32_t limit, double cellCost);
  uint32_t SendCount(int64_t budget, size_t headerSize, uint16_t ratio, bool bundles);
  bool SendFrameHeader(const TileBatchPass& pass, uint32_t tileCount, TileBatchResult& result);
  void SendBundles(uint32_t sendCount, uint32_t tileFrame, uint16_t ratio, TileBatchResult& result,
                   uint64_t& cacheHits, TileBatchThreadState& thread);
  void SendTiles(uint32_t sendCount, TileBatchResult& result, uint64_t& cacheHits, TileBatchThreadState& thread);
  bool TrySend(const Bytes& message);
  void MarkSent(uint32_t cellId);
  void LogBatch(const TileBatchResult& result, uint64_t cacheHits, size_t moves, bool key, const TileBatchPass& pass);

  SendContext ctx_;
  PavixEncoder& encoder_;
  TileSendOptions options_;
  double& avgTileBytes_;
  TilePacketizer packetizer_;
  uint32_t batchCounter_ = 0;
  uint32_t refinementPasses_ = 0;
  // Reused from pass to pass.
  std::vector<uint32_t> cellIds_;
  std::vector<uint32_t> refineIds_;
  std::vector<EncodedCell> encoded_;
  std::vector<PacketizerCell> cells_;
  std::unordered_map<uint32_t, std::pair<uint16_t, uint16_t>> references_;  // cell id -> slot, tag
  std::vector<MoveRect> headerMoves_;
  Bytes message_;
};

}  // namespace quennix
