#pragma once
#include <cstdint>

namespace quennix {

// A bandwidth probe to send now: its rate (0 = no probe) and how many bytes to send at it.
struct ProbeCluster {
  uint64_t rate = 0;
  uint32_t bytes = 0;
};

}  // namespace quennix
