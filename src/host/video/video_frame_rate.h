#pragma once
// The encoder bit rate of the video layer: the encoder runs at a nominal 30 frames per second, so
// each real frame gets the bits that the video share of the target carries over the smoothed
// interval between frames (down by half the gap towards a shorter interval, up by a quarter).
#include <cstdint>

namespace quennix {

class VideoFrameRate {
 public:
  static constexpr double kStartIntervalUs = 100000.0;

  // One frame at now for a level allowing maxFps; returns the encoder bit rate.
  uint32_t Frame(uint64_t nowUs, int32_t maxFps, uint64_t targetBps, int32_t ratePct);
  double averageUs() const { return average_; }

 private:
  uint64_t lastUs_ = 0;
  double average_ = kStartIntervalUs;
};

}  // namespace quennix
