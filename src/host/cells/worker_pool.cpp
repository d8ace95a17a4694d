/*
 * Splits a range into contiguous chunks and runs one per worker, the calling thread being worker
 * 0. For publishes the job under the mutex and raises generation_, which wakes the helpers; those
 * taking part run their chunk and lower pending_, and For returns once it is 0. The pool holds one
 * job at a time, so calls to For must not overlap.
 */
#include "host/cells/worker_pool.h"

#include <algorithm>
#include <utility>

namespace quennix {

WorkerPool::WorkerPool(uint32_t helpers) {
  threads_.reserve(helpers);
  for (uint32_t i = 1; i <= helpers; ++i) threads_.emplace_back([this, i] { Loop(i); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::RunRange(uint32_t worker) {
  // Ten items on four workers make chunks of 3, 3, 3 and 1. With few items the clamp leaves late
  // workers an empty range.
  const size_t first = std::min(chunk_ * worker, count_), end = std::min(chunk_ * worker + chunk_, count_);
  // An exception leaving a helper thread would end the process, so the first one is kept for For
  // to rethrow.
  try {
    (*body_)(worker, first, end);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::current_exception();
  }
}

void WorkerPool::Loop(uint32_t worker) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      if (worker >= workers_) continue;
    }
    RunRange(worker);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) done_.notify_one();
  }
}

void WorkerPool::For(uint32_t workers, size_t count, const Body& body) {
  workers = std::min<uint32_t>(std::max<uint32_t>(workers, 1), helpers() + 1);
  if (workers == 1) {
    body(0, 0, count);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = &body;
    count_ = count;
    chunk_ = (count + workers - 1) / workers;
    workers_ = workers;
    pending_ = workers - 1;
    error_ = nullptr;
    ++generation_;
  }
  start_.notify_all();
  RunRange(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // Helpers use body and whatever it captured, so For may not return before they finish, even when
  // its own chunk failed.
  done_.wait(lock, [&] { return pending_ == 0; });
  body_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace quennix
