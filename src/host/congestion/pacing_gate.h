#pragma once
// How much the capture loop may have in flight, whether a pass must wait for the link, and how
// long its capture may block.
#include <cstdint>

namespace quennix {

struct PacingGate {
  static constexpr int64_t kMinCap = 24576;
  static constexpr int64_t kMaxCap = 1048576;
  static constexpr uint64_t kMaxBuffered = 262144;

  // target x 0.35 x 0.125 bytes within 24 KB..1 MB; during a probe at least twice its size.
  static int64_t InflightCap(uint64_t targetBps, uint64_t probeBytes);
  static bool Paced(bool queueEmpty, int64_t available, int64_t inflight, int64_t cap, uint64_t buffered);
  // Milliseconds the capture may wait: 16 with nothing to send; 4 when paced; else until the
  // next frame slot (rounded up, at most 16); during a probe 0 with sendable cells, else at most 5.
  static uint32_t CaptureTimeoutMs(bool anyDirty, bool queueEmpty, bool paced, bool probeActive,
                                   uint64_t lastFrameUs, uint64_t frameIntervalUs, uint64_t nowUs);
};

}  // namespace quennix
