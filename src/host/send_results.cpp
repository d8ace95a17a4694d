#include "host/send_results.h"

namespace quennix {

SendHistory::ResultListener SendResults::Listener() {
  return [this](uint32_t seq, bool acknowledged) { (acknowledged ? acked : lost).push_back(seq); };
}

void SendResults::TakeInto(SendResults& out) {
  out.lostCells = std::move(lostCells);
  out.lostCarriers = std::move(lostCarriers);
  out.packetResults = std::move(packetResults);
  out.acked = std::move(acked);
  out.lost = std::move(lost);
  lostCells.clear();
  lostCarriers.clear();
  packetResults.clear();
  acked.clear();
  lost.clear();
}

}  // namespace quennix
