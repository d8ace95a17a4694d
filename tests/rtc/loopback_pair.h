#pragma once
// Two peer connections in one process, wired to each other as signaling would (descriptions and
// trickled candidates), bound to 127.0.0.1.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/peer_connection.h"

namespace quennix::rtc::test {

// Waits for a condition another thread makes true. The default bound is generous on purpose: a
// wait returns as soon as its condition holds, and a loaded machine (a sanitizer build, a parallel
// run) can take many seconds over a set-up that is quick on an idle one.
class Waiter {
 public:
  void Notify(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    cv_.notify_all();
  }
  bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, ready);
  }
  std::mutex& Mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

Configuration LoopbackConfig();

struct LoopbackPair {
  // Hooks let a test change what travels between the two (e.g. tamper with the answer).
  explicit LoopbackPair(Configuration offererConfig = LoopbackConfig(), Configuration answererConfig = LoopbackConfig());
  ~LoopbackPair();
  // Closes both; afterwards no handler of theirs runs (so the test's inboxes may go).
  void Shutdown();

  // Offerer makes the offer; the answerer answers. Channels made on the offerer before this open with it.
  void Negotiate();

  std::function<std::string(const std::string&)> editOffer;
  std::function<std::string(const std::string&)> editAnswer;
  bool dropCandidates = false;  // signaling that loses every trickled candidate
  std::function<std::string(const std::string&, bool fromOfferer)> editCandidate;

  std::shared_ptr<PeerConnection> offerer;
  std::shared_ptr<PeerConnection> answerer;

  Waiter waiter;
  std::vector<PeerConnectionState> offererStates;
  std::vector<PeerConnectionState> answererStates;
  std::vector<std::shared_ptr<DataChannel>> incoming;  // channels the answerer received

  bool WaitState(bool ofOfferer, PeerConnectionState state, std::chrono::milliseconds timeout = std::chrono::seconds(30));
};

}  // namespace quennix::rtc::test
