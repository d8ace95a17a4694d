#pragma once
// Everything the layer sets up once per process, in one place: usrsctp (AF_CONN only, no threads
// or sockets of its own, its timers driven from the event loop as often as the associations need),
// the SCTP settings, the default bind addresses and the table that maps usrsctp's address cookies
// to associations.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc/configuration.h"
#include "rtc/impl/sctp_timer.h"

namespace quennix::rtc::impl {

class SctpTransport;

class ProcessContext {
 public:
  static ProcessContext& Instance();

  // Initialises usrsctp on first call; later calls do nothing.
  void EnsureSctp();

  void SetSctpSettings(const SctpSettings& settings);
  SctpSettings Sctp() const;
  void SetDefaultBindAddresses(std::vector<std::string> addresses);
  std::vector<std::string> DefaultBindAddresses() const;

  // usrsctp hands our cookie back in its output callback and upcall; a cookie that is no longer
  // registered (the association is gone) resolves to nothing.
  uintptr_t Register(std::weak_ptr<SctpTransport> transport);
  void Unregister(uintptr_t cookie);
  std::shared_ptr<SctpTransport> Lookup(uintptr_t cookie) const;

  // Before any usrsctp call that sends or reads: keeps its clock and the timer ticking in step.
  void BeforeSctpActivity() { timer_.BeforeActivity(); }
  uint64_t SctpTimerTicks() const { return timer_.Ticks(); }
  uint32_t DelayedSackMs() const { return delayedSackMs_.load(); }

 private:
  ProcessContext();
  SctpTimer::Demand TimerDemand() const;

  mutable std::mutex mutex_;
  bool sctpStarted_ = false;
  SctpSettings sctp_;
  std::vector<std::string> bindAddresses_;
  uintptr_t nextCookie_ = 1;
  std::unordered_map<uintptr_t, std::weak_ptr<SctpTransport>> transports_;
  std::atomic<uint32_t> delayedSackMs_{0};
  const bool fixedTick_;  // QUENNIX_SCTP_FIXED_TICK: every 10 ms whatever the associations need
  SctpTimer timer_;
};

}  // namespace quennix::rtc::impl
