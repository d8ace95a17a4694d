#include "host/sending/probe_filler.h"

#include <algorithm>

#include "core/clock.h"
#include "core/wire/message_type.h"
#include "core/feedback/send_history.h"
#include "core/feedback/sequence_number.h"
#include "core/stats/session_stats.h"
#include "core/wire/tile_messages.h"
#include "host/congestion/bandwidth_estimator.h"
#include "host/congestion/pacing_budget.h"
#include "host/sending/video_channel_port.h"
#include "host/sending/video_send_state.h"

namespace quennix {

size_t ProbeFiller::PaddingBody(uint64_t room) {
  const int64_t body = static_cast<int64_t>(std::min<uint64_t>(room, kMaxMessage)) - static_cast<int64_t>(kPaddingOverhead);
  return static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(body, 1), kMaxTileBundleBody));
}

bool ProbeFiller::Run(const ProbeFillerPass& pass, ActiveProbe& probe, BandwidthEstimator& estimator) {
  if (!probe.active()) return false;
  const uint64_t sent = ctx_.pacing.TotalConsumed() - probe.consumedAtStart;
  const uint64_t remaining = probe.size > sent ? probe.size - sent : 0;

  // While cells are dirty, real content gets the first half of the probe's time.
  const uint64_t halfTimeUs = probe.size * 4000000 / probe.rate;
  const uint64_t elapsed = pass.nowUs > probe.startUs ? pass.nowUs - probe.startUs : 0;
  const bool contentFirst = pass.anyDirty && elapsed < halfTimeUs;
  const bool allowed = pass.bundlesPossible && ctx_.video.queue.empty() && pass.bufferedAmount <= kMaxBuffered &&
                       !contentFirst;
  if (remaining >= kMinFill && allowed) Fill(pass, remaining);

  const uint64_t sentNow = ctx_.pacing.TotalConsumed() - probe.consumedAtStart;
  if (sentNow + kMinFill < probe.size && elapsed < kMaxProbeUs) return false;
  End(probe, estimator);
  return true;
}

void ProbeFiller::Fill(const ProbeFillerPass& pass, uint64_t remaining) {
  const int64_t room = std::max<int64_t>(0, pass.inflightCap - pass.inflightBytes);
  int64_t k = std::min({static_cast<int64_t>(std::min<uint64_t>(remaining, INT64_MAX)), room,
                        ctx_.pacing.Available(3)});
  while (k >= static_cast<int64_t>(kMinFill)) {
    const size_t body = PaddingBody(static_cast<uint64_t>(k));
    const uint32_t seq = ctx_.nextSeq;
    message_ = MakeTileBundleMessage(seq, pass.batchCounter, TileBundleKind::Padding, nullptr, body);
    message_.resize(message_.size() + body, 0);
    bool ok = false;
    {
      std::lock_guard<std::mutex> lock(ctx_.sendMutex);
      try {
        ok = ctx_.channel.IsOpen() && ctx_.channel.Send(message_.data(), message_.size());
      } catch (...) {
        ok = false;
      }
    }
    if (!ok) return;
    const auto size = static_cast<uint32_t>(message_.size());
    {
      std::lock_guard<std::mutex> lock(ctx_.congestionMutex);
      ctx_.history.OnSingleSent(seq, SendHistory::kUntracked, size, NowMicros(), 0);
    }
    ++ctx_.nextSeq;
    ctx_.pacing.Consume(size);
    ctx_.stats.bytesSent[static_cast<int>(MessageType::TileBundle)].fetch_add(size, std::memory_order_relaxed);
    k -= size;
  }
}

void ProbeFiller::End(ActiveProbe& probe, BandwidthEstimator& estimator) {
  std::lock_guard<std::mutex> lock(ctx_.congestionMutex);
  const uint32_t end = ctx_.video.queue.empty() ? ctx_.nextSeq : ctx_.video.queue.Front().seq;
  const uint64_t now = NowMicros();
  if (SeqAfter(end, probe.firstSeq)) {
    estimator.OnProbeSent(probe.firstSeq, end - 1, probe.rate, now);
  } else {
    estimator.OnProbeSent(1, 0, 0, now);
  }
  probe = ActiveProbe{};
}

}  // namespace quennix
