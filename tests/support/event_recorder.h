#pragma once
// Collects named events from other threads and lets a test wait for them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quennix::test {

class EventRecorder {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    cv_.notify_all();
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // True when an event equal to name (or starting with it, when prefix is set) was recorded in time.
  // The bound is generous because a loaded machine is slow; the wait ends as soon as the event is in.
  bool WaitFor(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(30),
               bool prefix = false) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (prefix ? e.rfind(name, 0) == 0 : e == name) return true;
      }
      return false;
    });
  }
  // True once at least count events were recorded in time.
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

}  // namespace quennix::test
