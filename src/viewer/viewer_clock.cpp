#include "viewer/viewer_clock.h"

#include <algorithm>

namespace quennix {

bool ViewerClock::OnPong(uint64_t echoedUs, uint64_t hostUs, uint64_t nowUs) {
  if (echoedUs > nowUs) return false;
  const uint64_t rtt = nowUs - echoedUs;
  lastRttUs_ = rtt;
  // Computed modulo 2^64 and read as signed: the host's clock may be ahead of ours or behind.
  samples_.push_back({nowUs, rtt, static_cast<int64_t>(rtt / 2 + echoedUs - hostUs)});
  while (!samples_.empty() && nowUs - samples_.front().arrivalUs > kSampleWindowUs) samples_.pop_front();
  const Sample* best = &samples_.front();
  for (const Sample& s : samples_) {
    if (s.rttUs < best->rttUs) best = &s;  // strict: the oldest of equal times wins
  }
  clockOffsetUs_ = best->offsetUs;
  smoothedRttUs_ = smoothedRttUs_ != 0 ? (rtt + 7 * smoothedRttUs_) >> 3 : rtt;
  return true;
}

uint64_t ViewerClock::ReorderHoldUs() const {
  return std::min(std::max(smoothedRttUs_ / 8, kMinReorderHoldUs), kMaxReorderHoldUs);
}

}  // namespace quennix
