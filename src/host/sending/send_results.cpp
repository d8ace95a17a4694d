#include "host/sending/send_results.h"

namespace quennix {

SendHistory::ResultListener SendResults::Listener() {
  return [this](uint32_t seq, bool acknowledged) { (acknowledged ? acked : lost).push_back(seq); };
}

namespace {
// Swapping keeps both sides' storage, so neither side reallocates from pass to pass.
template <typename T>
void Hand(std::vector<T>& from, std::vector<T>& to) {
  to.clear();
  from.swap(to);
}
}  // namespace

void SendResults::TakeInto(SendResults& out) {
  Hand(lostCells, out.lostCells);
  Hand(lostCarriers, out.lostCarriers);
  Hand(packetResults, out.packetResults);
  Hand(acked, out.acked);
  Hand(lost, out.lost);
}

}  // namespace quennix
