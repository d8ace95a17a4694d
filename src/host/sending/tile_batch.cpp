#include "host/sending/tile_batch.h"

#include <algorithm>
#include <string>

#include "core/clock.h"
#include "core/wire/frame_header.h"
#include "core/caches/host_cell_cache.h"
#include "core/log.h"
#include "core/wire/message_type.h"
#include "core/pavix/pavix_cache_reference.h"
#include "core/pavix/pavix_format.h"
#include "core/feedback/send_history.h"
#include "core/stats/session_stats.h"
#include "host/capture/captured_frame.h"
#include "host/cells/cell_selection.h"
#include "host/cells/encoded_cell.h"
#include "host/sending/fec_policy.h"
#include "host/cells/host_cell_state.h"
#include "host/congestion/pacing_budget.h"
#include "host/cells/pavix_encoder.h"
#include "host/sending/tile_fec_group_list.h"
#include "host/sending/video_channel_port.h"

namespace quennix {

namespace {

constexpr auto kCacheReferenceMode = static_cast<uint8_t>(CellMode::CacheRef);
constexpr size_t kMinCachedPayload = 32;
constexpr uint32_t kMaxCells = 65535;
constexpr int kRefineClass = 6;

// A cell worth a cache slot: not itself a reference, and big enough to gain from one.
bool Cacheable(const EncodedCell& e) {
  return e.header.mode != kCacheReferenceMode && e.payload.size() >= kMinCachedPayload;
}

size_t HeaderSize(size_t moves) { return kFrameHeaderSize + FrameHeader::kFixedSize + moves * MoveRect::kSize; }

}  // namespace

TileBatch::TileBatch(const SendContext& context, PavixEncoder& encoder, const TileSendOptions& options,
                     double& avgTileBytes)
    : ctx_(context), encoder_(encoder), options_(options), avgTileBytes_(avgTileBytes) {}

TileBatch::~TileBatch() = default;

bool TileBatch::UseBundles(uint32_t viewerCapabilities) const {
  return !options_.noTileBundle && (viewerCapabilities & kBundleCapability) != 0;
}

HostCellCache* TileBatch::TileCache() const { return options_.noTileCache ? nullptr : &ctx_.cache; }

TileBatchResult TileBatch::Run(const TileBatchPass& pass, TileBatchThreadState& thread) {
  TileBatchResult result;
  result.inflightBytes = pass.inflightBytes;
  const int64_t room = pass.inflightBytes > pass.inflightCap ? 0 : pass.inflightCap - pass.inflightBytes;
  const int64_t budget = std::min(room, pass.available);
  const double cellCost = std::max(kMinCellCost, thread.workingAvgTileBytes);
  const auto limit = static_cast<uint32_t>(std::max<double>(kMinPick, static_cast<double>(budget) / cellCost));

  HostCellState& cells = ctx_.cells;
  cells.dirtyWait.Update(cells.dirty, pass.nowUs);
  cells.grid.PickCells(cells.dirty, limit, pass.pointerX, pass.pointerY, cellIds_, pass.view, &cells.dirtyWait,
                       pass.nowUs);
  if (cellIds_.size() < limit && cells.lossy.lossyCount != 0) PickRefineCells(pass, limit, cellCost);
  if (cellIds_.empty()) return result;

  encoded_.clear();
  const uint64_t start = NowMicros();
  const bool ok = encoder_.EncodeCells(pass.frame->texture.get(), pass.frame->cpuPixels, cellIds_, encoded_, TileCache());
  ctx_.stats.encodeTimeSumUs.fetch_add(NowMicros() - start, std::memory_order_relaxed);
  ctx_.stats.encodes.fetch_add(1, std::memory_order_relaxed);
  result.encoded = true;
  if (!ok) {
    if (pass.passCounter % 30 == 1) Log(kLogError, "HostSession", "PavixEncoder EncodeCells failed!");
    return result;
  }
  if (encoded_.empty()) return result;

  const bool bundles = UseBundles(pass.viewerCapabilities);
  const size_t headerSize = HeaderSize(cells.pendingMoves.size());
  uint16_t ratio = 0;
  if (bundles) {
    cells_.clear();
    const bool cacheInUse = TileCache() != nullptr;
    for (const EncodedCell& e : encoded_) {
      PacketizerCell c;
      c.cellId = e.cellId;
      c.hash = e.cellHash;
      c.mode = e.header.mode;
      c.cacheable = cacheInUse && Cacheable(e);
      c.data = e.payload.data();
      c.size = e.payload.size();
      cells_.push_back(c);
    }
    ratio = options_.noTileFec ? 0 : ChooseFecRatio(pass.fecLoss, pass.rttUs, true);
  }
  const uint32_t sendCount = SendCount(budget, headerSize, ratio, bundles);
  const bool key = thread.afterFullRefresh;
  thread.afterFullRefresh = false;
  if (sendCount == 0) {
    thread.pacedForLog = true;
    return result;
  }

  const size_t moves = cells.pendingMoves.size();
  const uint32_t tileFrame = encoded_.front().header.tileFrame;
  if (!SendFrameHeader(pass, sendCount, result)) {
    thread.pacedForLog = true;
    return result;
  }

  uint64_t cacheHits = 0;
  if (bundles) {
    SendBundles(sendCount, tileFrame, ratio, result, cacheHits, thread);
  } else {
    SendTiles(sendCount, result, cacheHits, thread);
  }
  ctx_.stats.cellsSent.fetch_add(result.sent, std::memory_order_relaxed);
  ctx_.stats.cellsDeferred.fetch_add(result.deferred, std::memory_order_relaxed);
  if (result.sent >= 1) {
    const double perCell = static_cast<double>(result.bytes) / result.sent;
    avgTileBytes_ = 0.8 * avgTileBytes_ + 0.2 * perCell;
    thread.workingAvgTileBytes = 0.8 * thread.workingAvgTileBytes + 0.2 * perCell;
  }
  if (batchCounter_ <= 5 || batchCounter_ % 60 == 0) LogBatch(result, cacheHits, moves, key, pass);
  return result;
}

// Settled lossy cells are refined to lossless with what the pass has left.
void TileBatch::PickRefineCells(const TileBatchPass& pass, uint32_t limit, double cellCost) {
  HostCellState& cells = ctx_.cells;
  int64_t refineBudget = 0;
  if (pass.probeActive || (!options_.noRefineOrder && cellIds_.empty())) {
    refineBudget = pass.available;
  } else {
    refineBudget = ctx_.pacing.Available(kRefineClass);  // leaves half the bucket for changed cells
  }
  uint32_t count = 0;
  if (refineBudget > 0) {
    const uint32_t room = limit - static_cast<uint32_t>(cellIds_.size());
    // At least one cell: when one cell costs more than the budget ever holds (busy video cells on
    // a slow link), a floor of zero would leave the lossy cells unrefined for good.
    count = static_cast<uint32_t>(std::max<double>(1.0, std::min<double>(static_cast<double>(refineBudget) / cellCost, room)));
  }
  refineIds_.clear();
  cells.lossy.PickRefineCells(pass.nowUs, pass.probeActive ? 0 : pass.settleMs, !pass.probeActive && pass.deferWhenBusy,
                              cells.dirty, count, refineIds_, options_.noRefineOrder ? nullptr : &cells.grid,
                              pass.pointerX, pass.pointerY, pass.view);
  if (refineIds_.empty()) return;
  cellIds_.insert(cellIds_.end(), refineIds_.begin(), refineIds_.end());
  if (++refinementPasses_ <= kLoggedRefinements) {
    Log(kLogInfo, "HostSession",
        "Refining " + std::to_string(refineIds_.size()) + " video cells to lossless (" +
            std::to_string(cells.lossy.lossyCount) + " still lossy).");
  }
}

uint32_t TileBatch::SendCount(int64_t budget, size_t headerSize, uint16_t ratio, bool bundles) {
  const auto header = static_cast<int64_t>(headerSize);
  if (bundles) {
    const uint64_t cellBudget = budget > header ? static_cast<uint64_t>(budget - header) : 0;
    return TilePacketizer::CountCellsWithinBudget(cells_, cellBudget, ratio);
  }
  int64_t running = header;
  uint32_t n = 0;
  for (const EncodedCell& e : encoded_) {
    if (running >= budget || n == kMaxCells) break;
    running += static_cast<int64_t>(e.payload.size() + kTileOverhead);
    ++n;
  }
  return n;
}

bool TileBatch::TrySend(const Bytes& message) {
  std::lock_guard<std::mutex> lock(ctx_.sendMutex);
  try {
    return ctx_.channel.IsOpen() && ctx_.channel.Send(message.data(), message.size());
  } catch (...) {
    return false;
  }
}

bool TileBatch::SendFrameHeader(const TileBatchPass& pass, uint32_t tileCount, TileBatchResult& result) {
  HostCellState& cells = ctx_.cells;
  FrameHeader header;
  header.seq = ctx_.nextSeq;
  header.tileFrame = encoded_.front().header.tileFrame;
  header.previousTileFrame = ctx_.lastTileFrame;
  header.tileCount = static_cast<uint16_t>(tileCount);
  header.captureTime = static_cast<uint64_t>(pass.frame->captureTimeUs);
  header.moves = cells.pendingMoves;
  message_.clear();
  AppendU8(message_, static_cast<uint8_t>(MessageType::FrameHeader));
  AppendU32(message_, static_cast<uint32_t>(FrameHeader::kFixedSize + header.moves.size() * MoveRect::kSize));
  header.Serialize(message_);
  // Not sent: the seq stays unused, the moves pending and the cells dirty.
  if (!TrySend(message_)) return false;

  const auto size = static_cast<uint32_t>(message_.size());
  {
    std::lock_guard<std::mutex> lock(ctx_.congestionMutex);
    ctx_.history.OnSingleSent(header.seq, SendHistory::kSeveralOrNoCell, size, NowMicros(), 0);
  }
  cells.moveHistory.Push(header.seq, header.moves);
  ++ctx_.nextSeq;
  ctx_.lastTileFrame = header.tileFrame;
  cells.pendingMoves.clear();
  result.inflightBytes += size;
  ctx_.pacing.Consume(size);
  ctx_.stats.bytesSent[static_cast<int>(MessageType::FrameHeader)].fetch_add(size, std::memory_order_relaxed);
  ctx_.stats.hostFramesSent.fetch_add(1, std::memory_order_relaxed);
  SessionStats::SetFirstTime(ctx_.stats.firstPictureSentUs, NowMicros());
  ++batchCounter_;
  return true;
}

void TileBatch::MarkSent(uint32_t cellId) {
  HostCellState& cells = ctx_.cells;
  if (cellId < cells.dirty.size()) cells.dirty[cellId] = false;
  cells.lossy.Clear(cellId);
}

void TileBatch::SendBundles(uint32_t sendCount, uint32_t tileFrame, uint16_t ratio, TileBatchResult& result,
                            uint64_t& cacheHits, TileBatchThreadState& thread) {
  HostCellState& cells = ctx_.cells;
  result.deferred = static_cast<uint32_t>(encoded_.size() - sendCount);
  if (result.deferred > 0) thread.pacedForLog = true;
  cells_.resize(sendCount);
  HostCellCache* cache = TileCache();
  PacketizedTiles out =
      packetizer_.PacketizeTiles(cells_, tileFrame, TilePacketizer::kUnlimited, ctx_.nextSeq, cache, ratio);
  cacheHits = out.cacheReferences;
  references_.clear();
  if (cache != nullptr && cacheHits > 0) {
    for (const PacketizerCell& c : cells_) {
      uint16_t slot = 0, tag = 0;
      if (c.mode == kCacheReferenceMode && ParseCacheReference(c.data, c.size, slot, tag)) {
        references_[c.cellId] = {slot, tag};
      }
    }
  }

  size_t failedAt = out.messages.size();
  for (size_t i = 0; i < out.messages.size(); ++i) {
    const OutgoingMessage& m = out.messages[i];
    if (!TrySend(m.bytes)) {
      failedAt = i;
      break;
    }
    if (!m.parity) {
      for (int32_t id : m.cellIds) {
        MarkSent(static_cast<uint32_t>(id));
        const auto ref = references_.find(static_cast<uint32_t>(id));
        if (ref != references_.end()) ctx_.cache.AddReference(m.seq, ref->second.first, ref->second.second);
      }
    }
    const auto size = static_cast<uint32_t>(m.bytes.size());
    {
      std::lock_guard<std::mutex> lock(ctx_.congestionMutex);
      if (m.parity) {
        ctx_.history.OnSingleSent(m.seq, SendHistory::kUntracked, size, NowMicros(), 0);
      } else {
        ctx_.history.OnMessageSent(m.seq, m.cellIds, size, NowMicros(), m.carrierSeq);
      }
    }
    result.inflightBytes += size;
    ctx_.pacing.Consume(size);
    result.bytes += size;
    ctx_.stats.bytesSent[static_cast<int>(MessageType::TileBundle)].fetch_add(size, std::memory_order_relaxed);
  }

  if (failedAt == out.messages.size()) {
    result.sent = static_cast<uint32_t>(out.cellsPacked);
    for (TileFecGroup& g : out.groups) ctx_.fecGroups.Store(std::move(g));
    return;
  }
  // The rest of the pass is lost at once: free its slots and send its cells again later.
  for (size_t i = failedAt; i < out.messages.size(); ++i) {
    const OutgoingMessage& m = out.messages[i];
    if (cache != nullptr) cache->OnMessageLost(m.seq);
    for (int32_t id : m.cellIds) {
      if (static_cast<uint32_t>(id) < cells.dirty.size()) cells.dirty[static_cast<uint32_t>(id)] = true;
    }
  }
  thread.pacedForLog = true;
  for (uint32_t i = 0; i < sendCount; ++i) {
    const uint32_t id = encoded_[i].cellId;
    const bool dirty = id < cells.dirty.size() && cells.dirty[id];
    (dirty ? result.deferred : result.sent) += 1;
  }
}

void TileBatch::SendTiles(uint32_t sendCount, TileBatchResult& result, uint64_t& cacheHits,
                          TileBatchThreadState& thread) {
  HostCellCache* cache = TileCache();
  for (uint32_t i = 0; i < encoded_.size(); ++i) {
    const EncodedCell& e = encoded_[i];
    if (i >= sendCount) {
      ++result.deferred;
      thread.pacedForLog = true;
      continue;
    }
    TileHeader header = e.header;
    header.seq = ctx_.nextSeq;
    header.cellId = static_cast<uint16_t>(e.cellId);
    header.flags = static_cast<uint8_t>(header.flags & ~TileHeader::kStoreInCache);
    bool stored = false;
    if (cache != nullptr && Cacheable(e) && cache->Insert(e.cellHash, header.seq, 1, header.slot)) {
      header.flags |= TileHeader::kStoreInCache;
      stored = true;
    }
    message_.clear();
    AppendU8(message_, static_cast<uint8_t>(MessageType::Tile));
    AppendU32(message_, static_cast<uint32_t>(header.SerializedSize() + e.payload.size()));
    header.Serialize(message_);
    AppendBytes(message_, e.payload);
    if (!TrySend(message_)) {
      if (stored) cache->OnMessageLost(header.seq);
      ++result.deferred;
      thread.pacedForLog = true;
      continue;
    }
    MarkSent(e.cellId);
    const auto size = static_cast<uint32_t>(message_.size());
    {
      std::lock_guard<std::mutex> lock(ctx_.congestionMutex);
      ctx_.history.OnSingleSent(header.seq, static_cast<int32_t>(e.cellId), size, NowMicros(), 0);
    }
    ++ctx_.nextSeq;
    result.inflightBytes += size;
    ctx_.pacing.Consume(size);
    result.bytes += size;
    ctx_.stats.bytesSent[static_cast<int>(MessageType::Tile)].fetch_add(size, std::memory_order_relaxed);
    ++result.sent;
    if (e.header.mode == kCacheReferenceMode) {
      ++cacheHits;
      uint16_t slot = 0, tag = 0;
      if (ParseCacheReference(e.payload.data(), e.payload.size(), slot, tag)) ctx_.cache.AddReference(header.seq, slot, tag);
    }
  }
}

void TileBatch::LogBatch(const TileBatchResult& result, uint64_t cacheHits, size_t moves, bool key,
                         const TileBatchPass& pass) {
  Log(kLogInfo, "HostSession",
      "Pavix batch #" + std::to_string(batchCounter_) + " (" + std::to_string(result.sent) + " sent, " +
          std::to_string(cacheHits) + " cache hits, " + std::to_string(result.deferred) + " deferred" + ", " +
          std::to_string(moves) + " moves" + ", key=" + (key ? "1" : "0") +
          ", zstd=" + std::to_string(encoder_.zstdLevel()) + ", buf=" + std::to_string(pass.bufferedAmount >> 10) +
          " KB" + ", inflight=" + std::to_string(result.inflightBytes / 1024) + "/" +
          std::to_string(pass.inflightCap / 1024) + " KB)");
}

}  // namespace quennix
