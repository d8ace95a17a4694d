#include "rtc/impl/sctp_timer.h"

#include <algorithm>

#include "rtc/event_loop.h"

namespace quennix::rtc::impl {

SctpTimer::SctpTimer(std::function<void(uint32_t)> handleTimers, std::function<Demand()> demand)
    : handleTimers_(std::move(handleTimers)), demand_(std::move(demand)), last_(Clock::now()) {}

void SctpTimer::Start() {
  EventLoop::Instance().Post([this] { Arm(kFastMs); });
}

// A late call fires a timer at most a quarter of its shortest duration late.
uint32_t SctpTimer::PeriodMs(const Demand& demand) {
  switch (demand.need) {
    case Need::Fast: return kFastMs;
    case Need::Watch: return std::clamp<uint32_t>(demand.shortestMs / 4, kFastMs, 250);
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
  // Activity that the demand may have missed (it came between the two reads) keeps us prompt;
  // later activity sees the slower period and wakes us itself.
  if (activity_.load() != before && period > kFastMs) {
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
  if (periodMs_.load() <= kFastMs) return;  // ticking promptly: the clock is at most a tick behind
  Advance();
  periodMs_.store(kFastMs);
  if (wakePosted_.exchange(true)) return;
  EventLoop::Instance().Post([this] {
    wakePosted_.store(false);
    if (timerId_ != 0) EventLoop::Instance().CancelTimer(timerId_);
    Arm(kFastMs);
  });
}

}  // namespace quennix::rtc::impl
