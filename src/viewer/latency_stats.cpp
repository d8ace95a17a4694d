/*
 * Converts host capture times into latencies on the viewer's clock, folds them into running
 * figures and prints those as one log line.
 */
#include "viewer/latency_stats.h"

#include <algorithm>
#include <sstream>

namespace quennix {

void LatencyStats::AddSample(double ms) {
  latencyMs = ms;
  // An average of 0 counts as not yet set. After 40, a sample of 60 gives 38 + 3 = 41.
  avgMs = avgMs != 0 ? 0.95 * avgMs + 0.05 * ms : ms;
  minMs = std::min(minMs, ms);
  maxMs = std::max(maxMs, ms);
}

uint64_t LatencyMicros(uint64_t captureHostUs, int64_t clockOffsetUs, uint64_t nowUs) {
  // Signed, so a negative offset works and a future capture time cannot wrap to a huge latency.
  const int64_t arrival = static_cast<int64_t>(captureHostUs) + clockOffsetUs;
  const int64_t now = static_cast<int64_t>(nowUs);
  return now > arrival ? static_cast<uint64_t>(now - arrival) : 0;
}

std::string FormatLatencyLine(std::string_view what, uint64_t frame, const LatencyStats& stats) {
  std::ostringstream line;  // default stream form: six significant digits, no trailing zeros
  line << "[GLASS-TO-GLASS LATENCY] " << what << " #" << frame << " | Latency: " << stats.latencyMs
       << " ms | Avg: " << stats.avgMs << " ms | Min: " << stats.minMs << " ms | Max: " << stats.maxMs
       << " ms | RTT: " << stats.rttMs << " ms";
  return line.str();
}

}  // namespace quennix
