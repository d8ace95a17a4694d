#pragma once
// What the scripted-work benchmarks share: a driver that runs a work's steps at its rate on a
// thread of its own until it goes away (a step that falls behind is not made up for in a burst),
// and the percentile they print.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace quennix::bench {

inline double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

class WorkDriver {
 public:
  WorkDriver(double rate, std::function<void(int step)> step) : step_(std::move(step)) {
    thread_ = std::thread([this, rate] {
      using Clock = std::chrono::steady_clock;
      const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
      auto next = Clock::now();
      for (int i = 1; !stop_.load(); ++i) {
        step_(i);
        next = std::max(next + period, Clock::now() - std::chrono::milliseconds(50));
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~WorkDriver() {
    stop_ = true;
    thread_.join();
  }
  WorkDriver(const WorkDriver&) = delete;
  WorkDriver& operator=(const WorkDriver&) = delete;

 private:
  std::function<void(int)> step_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quennix::bench
