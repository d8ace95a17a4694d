#pragma once
// Keeps "accept" behind the host's offer on the signaling connection. The offer is made on the
// network thread some time after the session was initialised; an accept that comes first (a quick
// click, or --auto-accept) waits for it and goes out right after it.
#include <functional>
#include <mutex>

namespace quennix {

class HostOfferGate {
 public:
  static HostOfferGate& Instance();

  // A new session is being prepared: no offer sent yet, no accept waiting.
  void Reset();
  // The offer has just been sent: a waiting accept goes now.
  void OfferSent();
  // Sends at once when the offer went already, else right after it.
  void AcceptAfterOffer(std::function<void()> sendAccept);

 private:
  std::mutex mutex_;  // held while sending, so the two sends cannot cross
  bool offerSent_ = false;
  std::function<void()> waiting_;
};

}  // namespace quennix
