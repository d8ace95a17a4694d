/*
 * Builds the one-line statistics title from the session summary and the round-trip time.
 */
#include "viewer/window/stats_title.h"

namespace quennix {

namespace {
std::string Int(double v) { return std::to_string(static_cast<long long>(v)); }
}  // namespace

std::string StatsTitle(const StatsSummary& summary, uint64_t rttUs) {
  // The integer division drops the rest: 12900 us shows as 12 ms.
  return "Quennix | RTT " + std::to_string(rttUs / 1000) + " ms | " + Int(summary.receivedKbps) + " kbps | " +
         Int(summary.fps) + " fps | g2g p50 " + Int(summary.g2gP50Ms) + " / p95 " + Int(summary.g2gP95Ms) +
         " ms | mode tiles";
}

}  // namespace quennix
