#pragma once
// The outcomes of sequenced messages gathered between two capture passes, guarded by the session's
// congestion mutex: the feedback handler appends lost cells with their carriers and the packet
// results (SendHistory::ApplyFeedback), and the send history's result listener appends every
// acknowledged and lost seq. LossHandler::ProcessSendResults takes them all once per pass.
#include <cstdint>
#include <vector>

#include "core/feedback/packet_result.h"
#include "core/feedback/send_history.h"

namespace quennix {

struct SendResults {
  std::vector<int32_t> lostCells;
  std::vector<uint32_t> lostCarriers;  // parallel to lostCells: the seq that carried each
  std::vector<PacketResult> packetResults;
  std::vector<uint32_t> acked;
  std::vector<uint32_t> lost;

  // The listener to install into the session's SendHistory when the capture thread starts; it
  // must outlive the history's use of it (both belong to the session).
  SendHistory::ResultListener Listener();
  // Moves every list into out (whose lists are replaced) and leaves these empty.
  void TakeInto(SendResults& out);
};

}  // namespace quennix
