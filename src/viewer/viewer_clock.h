#pragma once
// The round-trip time and the offset between the host's clock and the viewer's, from Ping/Pong.
// The offset comes from the quickest exchange of the last 5 s, so queueing delay on one exchange
// does not move the clock.
#include <cstdint>
#include <deque>

namespace quennix {

class ViewerClock {
 public:
  static constexpr uint64_t kSampleWindowUs = 5000000;
  static constexpr uint64_t kMinReorderHoldUs = 20000;
  static constexpr uint64_t kMaxReorderHoldUs = 60000;

  // The host's echo of a Ping sent at echoedUs, answered at host time hostUs. False (and nothing
  // changes) when the echo claims a time after nowUs.
  bool OnPong(uint64_t echoedUs, uint64_t hostUs, uint64_t nowUs);

  // How long feedback waits for reordered arrivals: an eighth of the round trip, 20..60 ms.
  uint64_t ReorderHoldUs() const;

  uint64_t SmoothedRttUs() const { return smoothedRttUs_; }
  uint64_t LastRttUs() const { return lastRttUs_; }
  int64_t ClockOffsetUs() const { return clockOffsetUs_; }  // viewer time = host time + offset

 private:
  struct Sample {
    uint64_t arrivalUs;
    uint64_t rttUs;
    int64_t offsetUs;
  };
  std::deque<Sample> samples_;
  uint64_t smoothedRttUs_ = 0;
  uint64_t lastRttUs_ = 0;
  int64_t clockOffsetUs_ = 0;
};

}  // namespace quennix
