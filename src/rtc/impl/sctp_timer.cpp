#include "rtc/impl/sctp_timer.h"

#include <algorithm>

#include "rtc/event_loop.h"

namespace quennix::rtc::impl {

SctpTimer::SctpTimer(std::function<void(uint32_t)> handleTimers, std::function<Demand()> demand)
    : handleTimers_(std::move(handleTimers)), demand_(std::move(demand)), last_(Clock::now()) {}

void SctpTimer::Start() {
  EventLoop::Instance().Post([this] { Arm(kFastMs); });
}

// A late call fires a timer at most a quarter of its duration late; one whose moment is known is
// called for just after it.
uint32_t SctpTimer::PeriodMs(const Demand& demand) {
  switch (demand.need) {
    case Need::Fast: return kFastMs;
    case Need::Watch: {
      uint32_t period = demand.shortestMs != 0 ? std::clamp<uint32_t>(demand.shortestMs / 4, kFastMs, 250) : 250;
      if (demand.dueMs != 0) period = std::min(period, demand.dueMs);
      return period;
    }
    case Need::Idle: break;
  }
  return kIdleMs;
}

void SctpTimer::Advance() {
  uint32_t elapsed = 0;
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_);
    if (ms.count() <= 0) return;
    last_ += ms;
    elapsed = static_cast<uint32_t>(std::min<int64_t>(ms.count(), UINT32_MAX));
  }
  handleTimers_(elapsed);
}

void SctpTimer::Tick() {
  ticks_.fetch_add(1, std::memory_order_relaxed);
  Advance();
  const uint64_t before = activity_.load();
  uint32_t period = PeriodMs(demand_());
  periodMs_.store(period);
  // Activity that the demand may have missed (it came between the two reads) keeps a quiet spell
  // from starting; later activity sees the slow period and wakes us itself.
  if (activity_.load() != before && period >= kIdleMs) {
    period = kFastMs;
    periodMs_.store(period);
  }
  Arm(period);
}

void SctpTimer::Arm(uint32_t delayMs) {
  timerId_ = EventLoop::Instance().AddTimer(delayMs, [this] {
    timerId_ = 0;
    Tick();
    return false;
  });
}

void SctpTimer::BeforeActivity() {
  activity_.fetch_add(1);
  const uint32_t period = periodMs_.load();
  if (period <= kFastMs) return;  // ticking promptly: the clock is at most a tick behind
  Advance();
  // Watching already suits any timer this arms (none is shorter than four of its periods); only
  // the once-a-second tick of a quiet spell must become prompt.
  if (period < kIdleMs) return;
  periodMs_.store(kFastMs);
  if (wakePosted_.exchange(true)) return;
  EventLoop::Instance().Post([this] {
    wakePosted_.store(false);
    if (timerId_ != 0) EventLoop::Instance().CancelTimer(timerId_);
    Arm(kFastMs);
  });
}

}  // namespace quennix::rtc::impl
