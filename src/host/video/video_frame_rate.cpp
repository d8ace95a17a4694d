/*
 * Smooths the time between frames and turns it into a bit rate within fixed limits; calls must
 * come in time order.
 */
#include "host/video/video_frame_rate.h"

#include <algorithm>

namespace quennix {

uint32_t VideoFrameRate::Frame(uint64_t now, int32_t maxFps, uint64_t targetBps, int32_t ratePct) {
  const double nominal = 1000000.0 / std::max(1, maxFps);
  const double elapsed = lastUs_ == 0 ? kStartIntervalUs : static_cast<double>(now - lastUs_);
  const double sample = std::clamp(elapsed, nominal, kStartIntervalUs);
  lastUs_ = now;
  average_ += (sample - average_) * (average_ > sample ? 0.5 : 0.25);
  // Clamped again because a lower maxFps raises nominal, possibly above the old average.
  average_ = std::clamp(average_, nominal, kStartIntervalUs);
  const double share = static_cast<double>(static_cast<uint64_t>(ratePct) * targetBps / 100);
  // A 10 Mbit/s share at a 100 ms average gives 1,000,000 bits per frame, so 30 Mbit/s.
  const double rate = share * average_ / 1000000.0 * 30.0;
  return static_cast<uint32_t>(std::clamp(rate, 150000.0, 60000000.0));
}

}  // namespace quennix
