#pragma once
// Bandwidth probes: when to ask for one, when to hand one out, and what its results show. A
// probe sends a short burst at twice the target (later four times the first base) and the
// estimate follows what the viewer actually received.
#include <cstdint>
#include <span>

#include "core/feedback/packet_result.h"
#include "host/congestion/bandwidth_estimator_config.h"
#include "host/congestion/probe_cluster.h"

namespace quennix {

enum class ProbeStage : int { kNone = 0, kInitial = 1, kFollowUp = 2 };

// What the rest of the estimator shows the probe controller at one call.
struct ProbeView {
  uint64_t targetBps = 0;
  uint64_t ackedBps = 0;
  double queuingDelayMs = 0.0;
  double lossFraction = 0.0;  // congestion's share: the link's own random loss is apart
  double randomLoss = 0.0;    // a probe may lose this much more without failing
  BandwidthUsage signal = BandwidthUsage::kNormal;
  bool hasDecreased = false;
  uint64_t lastDecreaseUs = 0;
};

// The verdict of one feedback on the active probe.
struct ProbeOutcome {
  enum class Kind { kNone, kFloor, kMeasured };
  Kind kind = Kind::kNone;
  // kFloor: the delay-based estimate is raised to at least this; kMeasured: the estimate and the
  // acknowledged rate are raised to at least this.
  uint64_t bps = 0;
};

class ProbeController {
 public:
  explicit ProbeController(const BandwidthEstimatorConfig& config);

  void MaybeRequest(uint64_t nowUs, bool afterQuiet, const ProbeView& view);
  ProbeCluster Take(uint64_t nowUs, const ProbeView& view);
  void OnSent(uint32_t firstSeq, uint32_t lastSeq, uint64_t rate, uint64_t nowUs);
  // Once per feedback, after the rates were updated.
  ProbeOutcome Evaluate(std::span<const PacketResult> results, uint64_t nowUs, const ProbeView& view);

  bool Active() const { return active_; }
  bool Taken() const { return taken_; }
  ProbeStage Stage() const { return stage_; }
  uint64_t RequestedRate() const { return requestedRate_; }

 private:
  void Request(uint64_t rate, ProbeStage stage);
  void DropUnsent(uint64_t nowUs);
  void MaybeDecideInitial(const ProbeView& view);
  void Accumulate(std::span<const PacketResult> results);
  bool Contains(uint32_t seq) const;
  void End(ProbeStage stage);
  ProbeOutcome Judge(std::span<const PacketResult> results, uint64_t nowUs, const ProbeView& view);
  uint64_t ClampRate(double bps) const;

  BandwidthEstimatorConfig config_;
  bool initialDecisionMade_ = false;
  bool taken_ = false;
  ProbeStage stage_ = ProbeStage::kNone;
  uint64_t baseBps_ = 0;
  uint64_t requestedRate_ = 0;
  bool haveProbeTime_ = false;
  uint64_t probeTimeUs_ = 0;  // when the probe was taken or sent
  bool active_ = false;
  uint32_t firstSeq_ = 0;
  uint32_t lastSeq_ = 0;
  uint64_t rate_ = 0;
  uint64_t sendTimeUs_ = 0;

  // Over the probe's results.
  uint64_t minSendUs_ = 0;
  uint64_t maxSendUs_ = 0;
  uint64_t minArrivalUs_ = 0;
  uint64_t maxArrivalUs_ = 0;
  uint64_t receivedBytes_ = 0;
  uint32_t earliestSize_ = 0;
  uint32_t received_ = 0;
  uint32_t lost_ = 0;
};

}  // namespace quennix
