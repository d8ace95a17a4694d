#pragma once
// Glass-to-glass latency as the viewer sees it: from the host's capture of a change to the moment
// the viewer hands the finished picture on, all in milliseconds.
#include <cstdint>
#include <string>
#include <string_view>

namespace quennix {

struct LatencyStats {
  double latencyMs = 0;  // the newest sample
  double avgMs = 0;      // 0.95 old + 0.05 new; the first sample sets it
  double minMs = 9999.0;
  double maxMs = 0;
  double rttMs = 0;  // the last round trip measured by Ping/Pong

  // Takes one sample: latency, average, minimum and maximum follow it.
  void AddSample(double ms);
};

// Microseconds from a host capture time to nowUs on the viewer's clock (viewer = host + offset);
// a capture time that lies in the viewer's future gives 0, never a negative latency.
uint64_t LatencyMicros(uint64_t captureHostUs, int64_t clockOffsetUs, uint64_t nowUs);

// "[GLASS-TO-GLASS LATENCY] <what> #<n> | Latency: ... ms | Avg: ... | Min: ... | Max: ... | RTT: ... ms",
// the doubles in the stream's default form.
std::string FormatLatencyLine(std::string_view what, uint64_t frame, const LatencyStats& stats);

}  // namespace quennix
