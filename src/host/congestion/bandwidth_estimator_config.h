#pragma once
#include <cstdint>

namespace quennix {

// Fixed for the life of one host session's estimator.
struct BandwidthEstimatorConfig {
  uint64_t startBps = 1000000;
  uint64_t minBps = 50000;
  uint64_t maxBps = 100000000;
  bool lossPerPacket = true;  // count loss in 1150-byte units
  int32_t queueGateMs = 15;   // over-use only counts with at least this much queuing delay
  bool probing = true;
  bool holdOnRandomLoss = true;  // see LossBound
};

// The defaults with the session's switches applied: QUENNIX_LOSS_PER_PACKET exactly "0" turns
// per-unit loss off, QUENNIX_QUEUE_GATE_MS (0..500) sets the gate, QUENNIX_NO_PROBING stops probes,
// QUENNIX_LOSS_CUT_ALWAYS cuts for every loss above 10 %, queue or not (the earlier way).
BandwidthEstimatorConfig LoadBandwidthEstimatorConfig();

// The detector's verdict on one feedback.
enum class BandwidthUsage : int { kNormal = 0, kOverusing = 1, kUnderusing = 2 };

}  // namespace quennix
