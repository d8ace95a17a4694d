/*
 * Checks that HostOfferGate holds back an accept until the offer has gone out, whichever of the
 * two comes first. The gate is a single shared instance, so each case resets it before relying on
 * its state. A Wire records the sending order.
 */
#include "app/host_offer_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quennix {
namespace {

// What went out on the signaling connection, in order.
struct Wire {
  // The offer and the accept may be sent from different threads in the racing case, so the list is
  // locked.
  std::mutex mutex;
  std::vector<std::string> sent;
  void Send(const std::string& type) {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(type);
  }
};

TEST(HostOfferGate, AcceptNeverOvertakesTheOffer) {
  HostOfferGate& gate = HostOfferGate::Instance();
  {
    SCOPED_TRACE("accepted before the offer was made (a quick click, --auto-accept)");
    Wire wire;
    gate.Reset();
    gate.AcceptAfterOffer([&] { wire.Send("accept"); });
    EXPECT_TRUE(wire.sent.empty());
    wire.Send("offer");
    gate.OfferSent();
    EXPECT_EQ(wire.sent, (std::vector<std::string>{"offer", "accept"}));
  }
  {
    SCOPED_TRACE("accepted after the offer went");
    Wire wire;
    gate.Reset();
    wire.Send("offer");
    gate.OfferSent();
    gate.AcceptAfterOffer([&] { wire.Send("accept"); });
    EXPECT_EQ(wire.sent, (std::vector<std::string>{"offer", "accept"}));
  }
  {
    SCOPED_TRACE("a new session forgets the old one's offer");
    Wire wire;
    gate.OfferSent();
    gate.Reset();
    gate.AcceptAfterOffer([&] { wire.Send("accept"); });
    EXPECT_TRUE(wire.sent.empty());
    gate.Reset();  // the waiting accept goes with its session
    gate.OfferSent();
    EXPECT_TRUE(wire.sent.empty());
  }
  {
    SCOPED_TRACE("offer on the network thread racing the accept");
    // Either thread may get there first, so many rounds give both orders a chance. The join comes
    // before the check, because the accept may be sent from inside OfferSent on the network
    // thread.
    for (int round = 0; round < 200; ++round) {
      Wire wire;
      gate.Reset();
      std::thread network([&] {
        wire.Send("offer");
        gate.OfferSent();
      });
      gate.AcceptAfterOffer([&] { wire.Send("accept"); });
      network.join();
      ASSERT_EQ(wire.sent, (std::vector<std::string>{"offer", "accept"})) << round;
    }
  }
}

}  // namespace
}  // namespace quennix
