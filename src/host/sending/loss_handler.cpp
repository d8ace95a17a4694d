#include "host/sending/loss_handler.h"

#include <algorithm>
#include <cstring>

#include "core/caches/host_cell_cache.h"
#include "core/log.h"
#include "core/feedback/send_history.h"
#include "core/feedback/sequence_number.h"
#include "core/stats/session_stats.h"
#include "host/cells/host_cell_state.h"
#include "host/sending/tile_fec_group_list.h"
#include "host/sending/video_send_state.h"

namespace quennix {

namespace {
constexpr size_t kSeqOffset = 5;  // the seq follows the type byte and the length
}

void LossHandler::ProcessSendResults(uint64_t nowUs) {
  std::vector<int32_t>& expiredCells = expiredCells_;
  expiredCells.clear();
  {
    std::lock_guard<std::mutex> lock(ctx_.congestionMutex);
    // Expiry first: the listener adds the seqs it declares lost to the lists taken below.
    ctx_.history.ExpireLost(nowUs, expiredCells);
    ctx_.results.TakeInto(taken_);
  }

  if (!ctx_.fecGroups.empty() && taken_.lostCells.size() == taken_.lostCarriers.size()) {
    ctx_.fecGroups.CountResults(taken_.packetResults);
    ForgiveRebuildableCells();
    ctx_.fecGroups.RemoveSettled();
  }

  lostCells_.clear();
  for (int32_t cell : taken_.lostCells) {
    if (cell >= 0) lostCells_.push_back(static_cast<uint32_t>(cell));
  }
  for (int32_t cell : expiredCells) {
    if (cell >= 0) lostCells_.push_back(static_cast<uint32_t>(cell));
  }
  std::sort(lostCells_.begin(), lostCells_.end());
  lostCells_.erase(std::unique(lostCells_.begin(), lostCells_.end()), lostCells_.end());

  for (uint32_t seq : taken_.acked) {
    ctx_.cache.OnMessageAcked(seq);
    AcknowledgeVideo(seq);
  }

  HostCellState& cells = ctx_.cells;
  if (taken_.lost.empty()) {
    PruneVideoHistory(nowUs);
  } else {
    for (uint32_t seq : taken_.lost) ctx_.cache.OnMessageLost(seq);
    RecoverLostVideo(taken_.lost, nowUs);
    // A lost frame's moves may have left the viewer's copy of their destinations stale.
    moves_.clear();
    const auto oldest = std::min_element(taken_.lost.begin(), taken_.lost.end(), SeqBefore);
    cells.moveHistory.CollectSince(*oldest, moves_);
    for (const MoveRect& move : moves_) cells.grid.MarkRect(move, cells.dirty);
  }

  MarkLostCellsDirty();
  cells.grid.FilterPendingMoves(lostCells_, cells.dirty, cells.pendingMoves);
  ctx_.stats.cellsLost.fetch_add(lostCells_.size(), std::memory_order_relaxed);
}

// A lost cell whose message the viewer rebuilds from parity need not be sent again.
void LossHandler::ForgiveRebuildableCells() {
  const std::optional<uint32_t> newestMoveSeq = ctx_.cells.moveHistory.NewestSeq();
  size_t kept = 0;
  for (size_t i = 0; i < taken_.lostCells.size(); ++i) {
    if (ctx_.fecGroups.Rebuildable(taken_.lostCarriers[i], newestMoveSeq, ctx_.lastTileFrame)) continue;
    taken_.lostCells[kept] = taken_.lostCells[i];
    taken_.lostCarriers[kept] = taken_.lostCarriers[i];
    ++kept;
  }
  taken_.lostCells.resize(kept);
  taken_.lostCarriers.resize(kept);
}

void LossHandler::MarkLostCellsDirty() {
  CellBitmap& dirty = ctx_.cells.dirty;
  for (uint32_t cell : lostCells_) {
    if (cell < dirty.size()) dirty[cell] = true;
  }
}

void LossHandler::AcknowledgeVideo(uint32_t seq) {
  VideoSendState& video = ctx_.video;
  const auto it = video.sequenceMap.find(seq);
  if (it == video.sequenceMap.end()) return;
  const ptrdiff_t index = video.history.FindNewest(it->second.frameNumber);
  if (index == VideoFrameHistory::kNotFound) return;
  VideoFrameRecord& record = video.history[static_cast<size_t>(index)];
  const uint16_t fragment = it->second.fragment;
  if (fragment >= record.acked.size() || record.acked[fragment]) return;
  record.acked[fragment] = true;
  if (++record.ackedCount == record.acked.size()) video.recovery.AcknowledgeLtr(record.frameNumber);
}

void LossHandler::RecoverLostVideo(std::span<const uint32_t> lost, uint64_t nowUs) {
  PruneVideoHistory(nowUs);
  VideoSendState& video = ctx_.video;
  size_t giveUp = video.history.size();
  const uint64_t rtt = ctx_.viewerRttUs.load(std::memory_order_relaxed);
  for (uint32_t seq : lost) {
    const auto it = video.sequenceMap.find(seq);
    if (it == video.sequenceMap.end()) continue;
    const VideoFragmentRef ref = it->second;
    const ptrdiff_t found = video.history.FindNewest(ref.frameNumber);
    if (found == VideoFrameHistory::kNotFound) continue;
    const size_t index = static_cast<size_t>(found);
    // A newer key frame replaces everything before it.
    if (video.history.NewerKeyFrame(index)) continue;
    VideoFrameRecord& record = video.history[index];
    if (ref.fragment >= record.fragments.size() || ref.fragment >= record.sendCounts.size()) continue;
    const uint64_t age = nowUs > record.sendTimeUs ? nowUs - record.sendTimeUs : 0;
    const bool expired = age >= (record.keyFrame ? kKeyFrameLifetimeUs : kFrameLifetimeUs);
    if (record.sendCounts[ref.fragment] >= kMaxRetransmissions || (!record.keyFrame && rtt > kSlowRttUs) ||
        expired) {
      giveUp = std::min(giveUp, index);
    } else {
      Retransmit(record, ref.fragment);
    }
  }
  if (giveUp < video.history.size()) GiveUpFrom(giveUp);
}

void LossHandler::Retransmit(VideoFrameRecord& record, uint16_t fragment) {
  const std::shared_ptr<Bytes>& original = record.fragments[fragment];
  if (!original || original->size() < kSeqOffset + 4) return;
  VideoSendState& video = ctx_.video;
  const uint32_t seq = ctx_.nextSeq++;
  auto copy = std::make_shared<Bytes>(video.pool.Acquire(original->size()));
  std::memcpy(copy->data(), original->data(), original->size());
  StoreU32At(*copy, kSeqOffset, seq);
  video.queue.Push({std::move(copy), seq, false});
  video.sequenceMap[seq] = {record.frameNumber, fragment};
  record.seqs.push_back(seq);
  ++record.sendCounts[fragment];
}

// Gives up the frame at index and every newer one: their cells are sent again as tiles and the
// next video frame must not reference any of them.
void LossHandler::GiveUpFrom(size_t index) {
  VideoSendState& video = ctx_.video;
  const uint32_t lastGood = video.history[index].frameNumber - 1;
  video.recovery.ReferenceAtMost(lastGood);
  video.recovery.ClearLtrFrom(lastGood + 1);
  CellBitmap& dirty = ctx_.cells.dirty;
  for (size_t i = index; i < video.history.size(); ++i) {
    VideoFrameRecord& record = video.history[i];
    const size_t n = std::min(record.cells.size(), dirty.size());
    for (size_t c = 0; c < n; ++c) {
      if (record.cells[c]) dirty[c] = true;
    }
    for (uint32_t seq : record.seqs) video.sequenceMap.erase(seq);
    RecycleVideoRecord(record);
  }
  video.history.TruncateFrom(index);
  video.recovery.recoveryPending = true;
  Log(kLogInfo, "HostSession",
      "Video fragment lost beyond recovery: re-sending its cells, next video frame is an LTR recovery frame or an "
      "IDR.");
}

void LossHandler::PruneVideoHistory(uint64_t nowUs) {
  VideoSendState& video = ctx_.video;
  while (!video.history.empty()) {
    VideoFrameRecord& oldest = video.history.Oldest();
    const bool old = nowUs > oldest.sendTimeUs && nowUs - oldest.sendTimeUs > VideoFrameHistory::kMaxAgeUs;
    if (!old && video.history.size() <= VideoFrameHistory::kMaxRecords) break;
    for (uint32_t seq : oldest.seqs) video.sequenceMap.erase(seq);
    RecycleVideoRecord(oldest);
    video.history.PopOldest();
  }
}

void LossHandler::RecycleVideoRecord(VideoFrameRecord& record) {
  for (std::shared_ptr<Bytes>& fragment : record.fragments) {
    // A buffer still queued for sending (or held elsewhere) is not ours to reuse.
    if (fragment && fragment.use_count() == 1) ctx_.video.pool.Release(std::move(*fragment));
    fragment.reset();
  }
}

}  // namespace quennix
