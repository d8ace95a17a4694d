#pragma once
// Groups messages sent within 5 ms of a group's first one, and yields the send and arrival
// deltas between consecutive groups for the delay trend.
#include <cstdint>
#include <optional>

namespace quennix {

struct GroupDelta {
  double sendDeltaMs;
  double arrivalDeltaMs;
  uint64_t arrivalUs;  // the closed group's last arrival
};

class ArrivalGroups {
 public:
  // One received message, in feedback order. Returns the deltas when it closed a group that
  // has a comparable predecessor.
  std::optional<GroupDelta> OnReceived(uint64_t sendUs, uint64_t arrivalUs);

 private:
  struct Group {
    uint64_t firstSendUs = 0;
    uint64_t lastSendUs = 0;
    uint64_t lastArrivalUs = 0;
    bool valid = false;
  };
  Group current_;
  Group previous_;
};

}  // namespace quennix
