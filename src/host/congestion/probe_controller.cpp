#include "host/congestion/probe_controller.h"

#include <algorithm>

namespace quennix {

namespace {
constexpr uint64_t kQuietSpacingUs = 3000000;
constexpr uint64_t kBusySpacingUs = 5000000;
constexpr uint64_t kAfterDecreaseUs = 2000000;
constexpr uint64_t kUnsentDropUs = 1500000;
constexpr uint64_t kJudgeByUs = 1000000;
constexpr double kMaxProbeLoss = 0.05;
constexpr uint64_t kProbeDurationUs = 25000;
constexpr uint64_t kMinProbeBytes = 4096;
constexpr uint64_t kMaxProbeBytes = 32768;
constexpr int64_t kMinSpreadAllowanceUs = 45000;
constexpr double kFailureFloor = 0.85;
constexpr double kMinProbeYield = 0.65;
constexpr int64_t kMinMeasureSpanUs = 5000;

int64_t Span(uint64_t later, uint64_t earlier) { return static_cast<int64_t>(later - earlier); }
}  // namespace

ProbeController::ProbeController(const BandwidthEstimatorConfig& config) : config_(config) {}

uint64_t ProbeController::ClampRate(double bps) const {
  return static_cast<uint64_t>(
      std::clamp(bps, static_cast<double>(config_.minBps), static_cast<double>(config_.maxBps)));
}

void ProbeController::Request(uint64_t rate, ProbeStage stage) {
  requestedRate_ = rate;
  stage_ = stage;
}

void ProbeController::MaybeRequest(uint64_t nowUs, bool afterQuiet, const ProbeView& view) {
  if (!config_.probing || taken_ || requestedRate_ != 0) return;
  const uint64_t spacing = afterQuiet ? kQuietSpacingUs : kBusySpacingUs;
  if (haveProbeTime_ && nowUs - probeTimeUs_ < spacing) return;
  if (view.hasDecreased && nowUs - view.lastDecreaseUs < kAfterDecreaseUs) return;
  if (!afterQuiet) {
    // A busy stream only probes when the target runs well ahead of what actually gets through.
    if (view.ackedBps == 0) return;
    if (static_cast<double>(view.targetBps) <= 1.5 * static_cast<double>(view.ackedBps) + 10000.0) return;
  }
  if (view.queuingDelayMs >= config_.queueGateMs || view.lossFraction >= kMaxProbeLoss) return;
  if (view.targetBps >= config_.maxBps) return;
  baseBps_ = view.targetBps;
  Request(std::min(2 * view.targetBps, config_.maxBps), ProbeStage::kInitial);
}

void ProbeController::DropUnsent(uint64_t nowUs) {
  if (taken_ && !active_ && nowUs - probeTimeUs_ > kUnsentDropUs) {
    taken_ = false;
    stage_ = ProbeStage::kNone;
  }
}

ProbeCluster ProbeController::Take(uint64_t nowUs, const ProbeView& view) {
  DropUnsent(nowUs);
  if (!config_.probing || taken_ || requestedRate_ == 0) return {};
  if (view.queuingDelayMs >= config_.queueGateMs || view.lossFraction >= kMaxProbeLoss) {
    Request(0, ProbeStage::kNone);  // the path is busy now: withdraw rather than add to it
    return {};
  }
  const uint64_t rate = requestedRate_;
  requestedRate_ = 0;
  taken_ = true;
  haveProbeTime_ = true;
  probeTimeUs_ = nowUs;
  const uint64_t bytes = std::clamp(rate * kProbeDurationUs / 8000000, kMinProbeBytes, kMaxProbeBytes);
  return {rate, static_cast<uint32_t>(bytes)};
}

void ProbeController::OnSent(uint32_t firstSeq, uint32_t lastSeq, uint64_t rate, uint64_t nowUs) {
  if (static_cast<int32_t>(lastSeq - firstSeq) < 0 || rate == 0) {
    End(ProbeStage::kNone);
    return;
  }
  minSendUs_ = maxSendUs_ = minArrivalUs_ = maxArrivalUs_ = 0;
  receivedBytes_ = 0;
  earliestSize_ = 0;
  received_ = lost_ = 0;
  haveProbeTime_ = true;
  probeTimeUs_ = nowUs;
  sendTimeUs_ = nowUs;
  firstSeq_ = firstSeq;
  lastSeq_ = lastSeq;
  rate_ = rate;
  active_ = true;
}

void ProbeController::End(ProbeStage stage) {
  active_ = false;
  taken_ = false;
  stage_ = stage;
  if (stage == ProbeStage::kNone) requestedRate_ = 0;
}

void ProbeController::MaybeDecideInitial(const ProbeView& view) {
  if (initialDecisionMade_ || view.ackedBps == 0 || taken_ || requestedRate_ != 0) return;
  initialDecisionMade_ = true;
  if (view.hasDecreased || view.queuingDelayMs >= config_.queueGateMs || view.lossFraction >= kMaxProbeLoss) return;
  if (static_cast<double>(view.ackedBps) < static_cast<double>(view.targetBps) / 2.0) return;
  baseBps_ = view.targetBps;
  Request(std::min(2 * view.targetBps, config_.maxBps), ProbeStage::kInitial);
}

bool ProbeController::Contains(uint32_t seq) const {
  return static_cast<int32_t>(seq - firstSeq_) >= 0 && static_cast<int32_t>(lastSeq_ - seq) >= 0;
}

void ProbeController::Accumulate(std::span<const PacketResult> results) {
  for (const auto& r : results) {
    if (!Contains(r.seq)) continue;
    if (!r.received) {
      ++lost_;
      continue;
    }
    if (received_ == 0) {
      minSendUs_ = maxSendUs_ = r.sendTime;
      minArrivalUs_ = maxArrivalUs_ = r.arrivalTime;
      earliestSize_ = r.size;
    } else {
      minSendUs_ = std::min(minSendUs_, r.sendTime);
      maxSendUs_ = std::max(maxSendUs_, r.sendTime);
      maxArrivalUs_ = std::max(maxArrivalUs_, r.arrivalTime);
      if (r.arrivalTime < minArrivalUs_) {
        minArrivalUs_ = r.arrivalTime;
        earliestSize_ = r.size;
      }
    }
    ++received_;
    receivedBytes_ += r.size;
  }
}

ProbeOutcome ProbeController::Evaluate(std::span<const PacketResult> results, uint64_t nowUs, const ProbeView& view) {
  if (!config_.probing) return {};
  if (!active_) {
    DropUnsent(nowUs);
    MaybeDecideInitial(view);
    return {};
  }
  Accumulate(results);
  return Judge(results, nowUs, view);
}

ProbeOutcome ProbeController::Judge(std::span<const PacketResult> results, uint64_t nowUs, const ProbeView& view) {
  const int64_t sendSpan = Span(maxSendUs_, minSendUs_);
  const int64_t arrivalSpan = Span(maxArrivalUs_, minArrivalUs_);
  const uint32_t counted = received_ + lost_;

  const bool delayFailed = view.signal == BandwidthUsage::kOverusing || view.queuingDelayMs >= config_.queueGateMs;
  const bool spreadFailed =
      received_ >= 3 && arrivalSpan > sendSpan + std::max<int64_t>(3000 * int64_t{config_.queueGateMs}, kMinSpreadAllowanceUs);
  const bool lossFailed = counted >= 3 && static_cast<double>(lost_) / counted > kMaxProbeLoss + view.randomLoss;
  if (delayFailed || spreadFailed || lossFailed) {
    ProbeOutcome outcome;
    // A queue that built up during the probe still showed the old base was fine; loss says nothing.
    if ((delayFailed || spreadFailed) && baseBps_ != 0) {
      outcome = {ProbeOutcome::Kind::kFloor, ClampRate(kFailureFloor * static_cast<double>(baseBps_))};
    }
    End(ProbeStage::kNone);
    return outcome;
  }

  const uint32_t expected = lastSeq_ - firstSeq_ + 1;
  const bool moreToCome = !results.empty() && static_cast<int32_t>(results.back().seq - lastSeq_) < 0;
  if (counted < expected && moreToCome && nowUs - sendTimeUs_ <= kJudgeByUs) return {};

  ProbeOutcome outcome;
  if (received_ >= 4 && receivedBytes_ > earliestSize_) {
    const int64_t span = std::max({arrivalSpan, sendSpan, kMinMeasureSpanUs});
    const uint64_t rate = (receivedBytes_ - earliestSize_) * 8000000 / static_cast<uint64_t>(span);
    if (static_cast<double>(rate) >= kMinProbeYield * static_cast<double>(rate_)) {
      const uint64_t m = ClampRate(static_cast<double>(std::min(rate, rate_)));
      outcome = {ProbeOutcome::Kind::kMeasured, m};
      if (stage_ == ProbeStage::kInitial && m < config_.maxBps) {
        Request(std::min(4 * baseBps_, config_.maxBps), ProbeStage::kFollowUp);
        active_ = false;
        taken_ = false;
        return outcome;
      }
    }
  }
  End(ProbeStage::kNone);
  return outcome;
}

}  // namespace quennix
