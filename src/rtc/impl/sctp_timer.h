#pragma once
// Drives usrsctp's timers (it has no thread of its own here) from the event loop, only as often as
// a timer can be due: every 10 ms while an association is being set up or its send buffer is full,
// a quarter of the retransmission timeout while data waits for its acknowledgement, just after
// the moment our delayed acknowledgement is due, and
// once a second when every association is quiet (then only heartbeats are left). usrsctp's clock
// is advanced only by these calls, so before a quiet association sends or reads again the clock is
// brought up to date: a timer armed on a stale clock would fire at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quennix::rtc::impl {

class SctpTimer {
 public:
  // How soon the associations may need a timer call, from the least to the most urgent.
  enum class Need { Idle, Watch, Fast };
  struct Demand {
    Need need = Need::Idle;
    uint32_t shortestMs = 0;  // the shortest timer that may be running (Watch), 0: none known
    uint32_t dueMs = 0;       // a timer known to be due this soon (Watch), 0: none known
  };
  using Clock = std::chrono::steady_clock;
  // handleTimers: usrsctp_handle_timers; demand: what the associations need now (event thread).
  SctpTimer(std::function<void(uint32_t elapsedMs)> handleTimers, std::function<Demand()> demand);

  // On the event thread: starts the ticking.
  void Start();
  // Any thread, before usrsctp is given a packet or a message: catches its clock up after a quiet
  // spell and makes the ticking prompt again.
  void BeforeActivity();

  static constexpr uint32_t kFastMs = 10;
  static constexpr uint32_t kIdleMs = 1000;
  static uint32_t PeriodMs(const Demand& demand);

  // Timer calls made so far (for tests and benchmarks).
  uint64_t Ticks() const { return ticks_.load(); }

 private:
  void Tick();
  void Arm(uint32_t delayMs);
  void Advance();

  const std::function<void(uint32_t)> handleTimers_;
  const std::function<Demand()> demand_;
  std::mutex clockMutex_;  // guards last_; never held while usrsctp runs
  Clock::time_point last_;
  std::atomic<uint32_t> periodMs_{kFastMs};
  std::atomic<uint64_t> activity_{0};  // BeforeActivity calls, to close the race with Tick
  std::atomic<bool> wakePosted_{false};
  uint32_t timerId_ = 0;  // event thread only
  std::atomic<uint64_t> ticks_{0};
};

}  // namespace quennix::rtc::impl
