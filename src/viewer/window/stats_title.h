#pragma once
// The remote-session window's titles.
#include <cstdint>
#include <string>

#include "core/stats/session_stats.h"

namespace quennix {

inline constexpr const char* kRemoteTitleConnected = "Quennix Remote Session \u2014 Connected";

// "Quennix | RTT <ms> ms | <kbps> kbps | <fps> fps | g2g p50 <ms> / p95 <ms> ms | mode tiles",
// every figure a decimal integer truncated toward zero.
std::string StatsTitle(const StatsSummary& summary, uint64_t rttUs);

}  // namespace quennix
