#include "host/congestion/pacing_gate.h"

#include <algorithm>

namespace quennix {

int64_t PacingGate::InflightCap(uint64_t targetBps, uint64_t probeBytes) {
  int64_t cap = std::clamp(static_cast<int64_t>(static_cast<double>(targetBps) * 0.35 * 0.125), kMinCap, kMaxCap);
  if (probeBytes != 0) cap = std::max(cap, static_cast<int64_t>(probeBytes * 2));
  return cap;
}

bool PacingGate::Paced(bool queueEmpty, int64_t available, int64_t inflight, int64_t cap, uint64_t buffered) {
  return !queueEmpty || available < 1 || inflight >= cap || buffered > kMaxBuffered;
}

uint32_t PacingGate::CaptureTimeoutMs(bool anyDirty, bool queueEmpty, bool paced, bool probeActive,
                                      uint64_t lastFrameUs, uint64_t frameIntervalUs, uint64_t nowUs) {
  uint32_t timeout = 16;
  if (anyDirty || !queueEmpty) {
    if (paced) {
      timeout = 4;
    } else {
      const uint64_t slot = lastFrameUs + frameIntervalUs;
      timeout = slot <= nowUs ? 0 : static_cast<uint32_t>(std::min<uint64_t>((slot - nowUs + 999) / 1000, 16));
    }
  }
  if (probeActive) timeout = anyDirty && !paced ? 0 : std::min<uint32_t>(timeout, 5);
  return timeout;
}

}  // namespace quennix
