#include "rtc/impl/process_context.h"

#include <usrsctp.h>

#include <algorithm>
#include <cstdlib>

#include "rtc/impl/sctp_transport.h"

namespace quennix::rtc::impl {
namespace {

// The address is a cookie, not a pointer to dereference. The shared_ptr from Lookup keeps the
// transport alive during Outgoing, and the table's mutex is already released by then. The result
// is 0 even when nobody is registered, so to usrsctp the packet looks sent and then lost.
int SctpOutput(void* addr, void* buffer, size_t length, uint8_t /*tos*/, uint8_t /*set_df*/) {
  std::shared_ptr<SctpTransport> transport = ProcessContext::Instance().Lookup(reinterpret_cast<uintptr_t>(addr));
  if (transport) transport->Outgoing(static_cast<const uint8_t*>(buffer), length);
  return 0;
}

constexpr uint32_t kDefaultDelayedSackMs = 20;

}  // namespace

ProcessContext::ProcessContext()
    : fixedTick_(std::getenv("QUENNIX_SCTP_FIXED_TICK") != nullptr),
      timer_([](uint32_t elapsedMs) { usrsctp_handle_timers(elapsedMs); }, [this] { return TimerDemand(); }) {}

ProcessContext& ProcessContext::Instance() {
  // Held by pointer and not deleted, so the mutex and table stay valid for callbacks that arrive
  // during process exit.
  static ProcessContext* instance = new ProcessContext();  // usrsctp is never torn down
  return *instance;
}

void ProcessContext::EnsureSctp() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sctpStarted_) return;
  sctpStarted_ = true;
  // Port 0 and no threads: usrsctp opens no UDP or raw socket and speaks only through SctpOutput.
  usrsctp_init_nothreads(0, SctpOutput, nullptr);
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  usrsctp_sysctl_set_sctp_asconf_enable(0);
  usrsctp_sysctl_set_sctp_auto_asconf(0);
  usrsctp_sysctl_set_sctp_pr_enable(1);
  usrsctp_sysctl_set_sctp_reconfig_enable(1);
  usrsctp_sysctl_set_sctp_nrsack_enable(0);
  usrsctp_sysctl_set_sctp_pktdrop_enable(0);
  usrsctp_sysctl_set_sctp_blackhole(2);
  // Recover from a lost packet in a fraction of a second instead of usrsctp's one-second floor.
  usrsctp_sysctl_set_sctp_rto_min_default(100);
  usrsctp_sysctl_set_sctp_rto_initial_default(1000);
  usrsctp_sysctl_set_sctp_rto_max_default(10000);
  usrsctp_sysctl_set_sctp_init_rto_max_default(10000);
  usrsctp_sysctl_set_sctp_heartbeat_interval_default(10000);
  usrsctp_sysctl_set_sctp_default_ss_module(SCTP_SS_ROUND_ROBIN);
  if (sctp_.sendBufferSize) usrsctp_sysctl_set_sctp_sendspace(static_cast<uint32_t>(*sctp_.sendBufferSize));
  // A lone message's acknowledgement must come back before the sender's shortest retransmission
  // timeout (100 ms above), or every lone message is sent twice: usrsctp's own 200 ms delay is
  // longer, so ours is a fifth of that timeout unless the settings say otherwise.
  delayedSackMs_ = sctp_.delayedSackTime ? static_cast<uint32_t>(sctp_.delayedSackTime->count()) : kDefaultDelayedSackMs;
  usrsctp_sysctl_set_sctp_delayed_sack_time_default(delayedSackMs_);
  timer_.Start();
}

void ProcessContext::SetSctpSettings(const SctpSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  sctp_ = settings;
  if (sctpStarted_) {
    if (sctp_.sendBufferSize) usrsctp_sysctl_set_sctp_sendspace(static_cast<uint32_t>(*sctp_.sendBufferSize));
    if (sctp_.delayedSackTime) {
      delayedSackMs_ = static_cast<uint32_t>(sctp_.delayedSackTime->count());
      usrsctp_sysctl_set_sctp_delayed_sack_time_default(delayedSackMs_);
    }
  }
}

SctpSettings ProcessContext::Sctp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sctp_;
}

void ProcessContext::SetDefaultBindAddresses(std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> lock(mutex_);
  bindAddresses_ = std::move(addresses);
}

std::vector<std::string> ProcessContext::DefaultBindAddresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bindAddresses_;
}

uintptr_t ProcessContext::Register(std::weak_ptr<SctpTransport> transport) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cookies count up from 1, which leaves 0 free to mean "not registered" in SctpTransport. A
  // released number is not handed out again, so a late callback cannot reach another association.
  const uintptr_t cookie = nextCookie_++;
  transports_[cookie] = std::move(transport);
  return cookie;
}

void ProcessContext::Unregister(uintptr_t cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  transports_.erase(cookie);
}

std::shared_ptr<SctpTransport> ProcessContext::Lookup(uintptr_t cookie) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = transports_.find(cookie);
  // An entry can outlive its transport until Unregister runs; lock() then gives null, the same
  // answer as for an unknown cookie.
  return it == transports_.end() ? nullptr : it->second.lock();
}

// The most urgent need of any association; the shortest timeout among those that wait.
SctpTimer::Demand ProcessContext::TimerDemand() const {
  if (fixedTick_) return {SctpTimer::Need::Fast, 0};  // the earlier way, for comparison
  std::vector<std::shared_ptr<SctpTransport>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [cookie, weak] : transports_) {
      if (auto transport = weak.lock()) live.push_back(std::move(transport));
    }
  }
  SctpTimer::Demand total;
  for (const auto& transport : live) {
    const SctpTimer::Demand d = transport->TimerDemand();
    if (d.need == SctpTimer::Need::Idle) continue;
    if (d.need == SctpTimer::Need::Watch) {
      auto soonest = [](uint32_t a, uint32_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); };
      total.shortestMs = soonest(total.shortestMs, d.shortestMs);
      total.dueMs = soonest(total.dueMs, d.dueMs);
    }
    total.need = std::max(total.need, d.need);
  }
  return total;
}

}  // namespace quennix::rtc::impl
