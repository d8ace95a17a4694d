/*
 * Connects two peer connections within one process by handing each one's descriptions and
 * candidates straight to the other. The constructor installs the state, channel and candidate
 * handlers; Negotiate adds the description handlers and starts the exchange. What the handlers
 * record is written under the waiter's mutex, and WaitState looks through it.
 */
#include "loopback_pair.h"

#include <algorithm>

namespace quennix::rtc::test {

Configuration LoopbackConfig() {
  Configuration config;
  config.bindAddresses = {"127.0.0.1"};
  return config;
}

LoopbackPair::LoopbackPair(Configuration offererConfig, Configuration answererConfig)
    : offerer(std::make_shared<PeerConnection>(offererConfig)), answerer(std::make_shared<PeerConnection>(answererConfig)) {
  offerer->OnStateChange([this](PeerConnectionState s) { waiter.Notify([&] { offererStates.push_back(s); }); });
  answerer->OnStateChange([this](PeerConnectionState s) { waiter.Notify([&] { answererStates.push_back(s); }); });
  answerer->OnDataChannel([this](std::shared_ptr<DataChannel> c) { waiter.Notify([&] { incoming.push_back(c); }); });
  // Each handler is stored in one connection and refers to the other; shared pointers here would
  // form a cycle and keep both alive.
  std::weak_ptr<PeerConnection> a = answerer;
  std::weak_ptr<PeerConnection> o = offerer;
  offerer->OnLocalCandidate([this, a](const Candidate& c) {
    auto pc = a.lock();
    // The hooks are read for every candidate, and true marks one that comes from the offerer.
    if (pc && !dropCandidates) pc->AddRemoteCandidate({editCandidate ? editCandidate(c.candidate, true) : c.candidate, c.mid});
  });
  answerer->OnLocalCandidate([this, o](const Candidate& c) {
    auto pc = o.lock();
    if (pc && !dropCandidates) pc->AddRemoteCandidate({editCandidate ? editCandidate(c.candidate, false) : c.candidate, c.mid});
  });
}

LoopbackPair::~LoopbackPair() { Shutdown(); }

void LoopbackPair::Shutdown() {
  // The destructor calls this again after an explicit Shutdown, so closing twice has to work.
  offerer->Close();
  answerer->Close();
  // Handlers change test state only inside Notify, under this mutex: once we hold it, none is
  // half way, and Close lets no new one start.
  std::lock_guard<std::mutex> lock(waiter.Mutex());
}

void LoopbackPair::Negotiate() {
  std::weak_ptr<PeerConnection> a = answerer;
  std::weak_ptr<PeerConnection> o = offerer;
  offerer->OnLocalDescription([this, a](const Description& d) {
    auto pc = a.lock();
    if (!pc) return;
    // The offer must be applied before SetLocalDescription, which then produces the answer and so
    // triggers the handler below.
    pc->SetRemoteDescription({d.type, editOffer ? editOffer(d.sdp) : d.sdp});
    pc->SetLocalDescription();
  });
  answerer->OnLocalDescription([this, o](const Description& d) {
    auto pc = o.lock();
    if (!pc) return;
    // An answer changed by editAnswer may be rejected; the exception stops here, inside the
    // callback, and a test judges by the recorded states.
    try {
      pc->SetRemoteDescription({d.type, editAnswer ? editAnswer(d.sdp) : d.sdp});
    } catch (const std::exception&) {
    }
  });
  // Comes last, since it sets off the chain that needs both handlers in place.
  offerer->SetLocalDescription();
}

bool LoopbackPair::WaitState(bool ofOfferer, PeerConnectionState state, std::chrono::milliseconds timeout) {
  return waiter.WaitFor(
      [&] {
        const auto& states = ofOfferer ? offererStates : answererStates;
        // Searches the whole history, so a state that was passed through only briefly, or before
        // the call, still counts.
        return std::find(states.begin(), states.end(), state) != states.end();
      },
      timeout);
}

}  // namespace quennix::rtc::test
