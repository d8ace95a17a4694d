#pragma once
// Puts queued video messages on "video" while the pacing budget allows; the capture loop calls
// DrainPacerQueue once per pass right after refilling the budget. A message goes out once the
// budget is positive, whatever its size. Each message sent is registered with the send history;
// when the channel is gone, closed or refuses a message, every entry still queued is taken and
// handed to the loss handling as lost, so its fragments are retransmitted or their frames given up
// (and their cells re-sent) rather than vanishing.
#include <cstdint>
#include <vector>

#include "host/sending/send_context.h"

namespace quennix {

class LossHandler;

class PacerDrain {
 public:
  static constexpr int kPacingClass = 3;

  PacerDrain(const SendContext& context, LossHandler& loss) : ctx_(context), loss_(loss) {}

  // Returns the bytes sent (also added to the statistics of message type 13).
  uint64_t DrainPacerQueue(uint64_t nowUs);

 private:
  SendContext ctx_;
  LossHandler& loss_;
  std::vector<uint32_t> unsent_;
};

}  // namespace quennix
