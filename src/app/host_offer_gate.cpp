/*
 * Keeps at most one accept callback until the offer is marked as sent. Both send paths run under
 * the same non-recursive mutex, so a callback must not call back into the gate.
 */
#include "app/host_offer_gate.h"

namespace quennix {

HostOfferGate& HostOfferGate::Instance() {
  static HostOfferGate gate;
  return gate;
}

void HostOfferGate::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  offerSent_ = false;
  waiting_ = nullptr;
}

void HostOfferGate::OfferSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  offerSent_ = true;
  if (waiting_) {
    auto send = std::move(waiting_);
    // A moved-from std::function has an unspecified state; the explicit null is what makes it read
    // as empty.
    waiting_ = nullptr;
    send();
  }
}

void HostOfferGate::AcceptAfterOffer(std::function<void()> sendAccept) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (offerSent_) {
    sendAccept();
  } else {
    waiting_ = std::move(sendAccept);
  }
}

}  // namespace quennix
