#include "host/congestion/bandwidth_estimator.h"

#include <algorithm>

namespace quennix {

BandwidthEstimator::BandwidthEstimator(const BandwidthEstimatorConfig& config)
    : config_(config),
      target_(config.startBps),
      rateControl_(static_cast<double>(config.startBps), static_cast<double>(config.minBps),
                   static_cast<double>(config.maxBps)),
      lossBound_(config.lossPerPacket, static_cast<double>(config.minBps), static_cast<double>(config.maxBps),
                 config.holdOnRandomLoss),
      probes_(config) {}

void BandwidthEstimator::OnTransportFeedback(std::span<const PacketResult> results, uint64_t nowUs) {
  if (results.empty()) return;
  signal_ = BandwidthUsage::kNormal;
  bool anyReceived = false;
  for (const auto& r : results) {
    if (!r.received) continue;
    anyReceived = true;
    OnReceived(r);
  }
  if (!anyReceived) lossBound_.OnCongestionSign();
  if (const auto measured = ackedRate_.Measure()) acked_ = *measured;

  rateControl_.Update(signal_, acked_, nowUs);
  for (const auto& r : results) lossBound_.OnResult(r.size, r.received);
  lossBound_.Evaluate(nowUs, target_);
  UpdateTarget();

  if (!config_.probing) return;
  const ProbeOutcome outcome = probes_.Evaluate(results, nowUs, View());
  if (outcome.kind == ProbeOutcome::Kind::kFloor) {
    rateControl_.RaiseTo(static_cast<double>(outcome.bps));
    UpdateTarget();
  } else if (outcome.kind == ProbeOutcome::Kind::kMeasured) {
    rateControl_.RaiseTo(static_cast<double>(outcome.bps));
    acked_ = std::max(acked_, outcome.bps);
    UpdateTarget();
  }
}

void BandwidthEstimator::OnReceived(const PacketResult& r) {
  ackedRate_.OnReceived(r.arrivalTime, r.size);
  const double queuingMs = queuingDelay_.Update(r.sendTime, r.arrivalTime);
  if (queuingMs >= config_.queueGateMs) lossBound_.OnCongestionSign();
  const auto delta = groups_.OnReceived(r.sendTime, r.arrivalTime);
  if (!delta) return;
  BandwidthUsage usage = trend_.Update(delta->sendDeltaMs, delta->arrivalDeltaMs, delta->arrivalUs);
  // Without a queue behind it a rising trend is jitter, not over-use.
  if (usage == BandwidthUsage::kOverusing && queuingMs < config_.queueGateMs) usage = BandwidthUsage::kNormal;
  if (signal_ != BandwidthUsage::kOverusing) signal_ = usage;
}

void BandwidthEstimator::UpdateTarget() {
  const double smaller = std::min(lossBound_.Bound(), rateControl_.Estimate());
  target_ = static_cast<uint64_t>(
      std::clamp(smaller, static_cast<double>(config_.minBps), static_cast<double>(config_.maxBps)));
}

ProbeView BandwidthEstimator::View() const {
  return {target_,  acked_,  queuingDelay_.Ms(), lossBound_.CongestionLoss(), lossBound_.RandomLoss(),
          signal_,  rateControl_.HasDecreased(), rateControl_.LastDecreaseUs()};
}

void BandwidthEstimator::MaybeRequestProbe(uint64_t nowUs, bool afterQuiet) {
  probes_.MaybeRequest(nowUs, afterQuiet, View());
}

ProbeCluster BandwidthEstimator::TakeProbeCluster(uint64_t nowUs) { return probes_.Take(nowUs, View()); }

void BandwidthEstimator::OnProbeSent(uint32_t firstSeq, uint32_t lastSeq, uint64_t rate, uint64_t nowUs) {
  probes_.OnSent(firstSeq, lastSeq, rate, nowUs);
}

}  // namespace quennix
