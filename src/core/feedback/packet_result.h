#pragma once
#include <cstdint>

namespace quennix {

// The outcome of one reported sequenced message, for the bandwidth estimator.
struct PacketResult {
  uint32_t seq = 0;
  uint32_t size = 0;
  uint64_t sendTime = 0;     // host NowMicros
  uint64_t arrivalTime = 0;  // the viewer's clock: 0 when lost, at least 1 when received
  bool received = false;
};

}  // namespace quennix
