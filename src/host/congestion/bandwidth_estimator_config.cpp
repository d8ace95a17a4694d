#include "host/congestion/bandwidth_estimator_config.h"

#include "core/env.h"

namespace quennix {

BandwidthEstimatorConfig LoadBandwidthEstimatorConfig() {
  BandwidthEstimatorConfig config;
  const auto perPacket = EnvText("QUENNIX_LOSS_PER_PACKET");
  config.lossPerPacket = !(perPacket && *perPacket == "0");
  config.queueGateMs = static_cast<int32_t>(EnvNumber("QUENNIX_QUEUE_GATE_MS", 15, 0, 500));
  config.probing = !EnvSwitch("QUENNIX_NO_PROBING");
  config.holdOnRandomLoss = !EnvSwitch("QUENNIX_LOSS_CUT_ALWAYS");
  return config;
}

}  // namespace quennix
