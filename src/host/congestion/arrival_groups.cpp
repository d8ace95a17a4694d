#include "host/congestion/arrival_groups.h"

#include <algorithm>

namespace quennix {

namespace {
constexpr uint64_t kGroupSpanUs = 5000;

double DeltaMs(uint64_t later, uint64_t earlier) {
  return static_cast<double>(static_cast<int64_t>(later - earlier)) / 1000.0;
}
}  // namespace

std::optional<GroupDelta> ArrivalGroups::OnReceived(uint64_t sendUs, uint64_t arrivalUs) {
  std::optional<GroupDelta> delta;
  if (current_.valid) {
    if (sendUs < current_.firstSendUs) return std::nullopt;  // reordered from before the group
    if (sendUs - current_.firstSendUs <= kGroupSpanUs) {
      current_.lastSendUs = std::max(current_.lastSendUs, sendUs);
      current_.lastArrivalUs = std::max(current_.lastArrivalUs, arrivalUs);
      return std::nullopt;
    }
    if (previous_.valid && current_.lastArrivalUs >= previous_.lastArrivalUs) {
      delta = GroupDelta{DeltaMs(current_.lastSendUs, previous_.lastSendUs),
                         DeltaMs(current_.lastArrivalUs, previous_.lastArrivalUs), current_.lastArrivalUs};
    }
    previous_ = current_;
  }
  current_ = Group{sendUs, sendUs, arrivalUs, true};
  return delta;
}

}  // namespace quennix
