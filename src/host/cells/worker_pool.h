#pragma once
// Helper threads started once and reused for every batch: For splits a range over the caller and
// up to threads helpers, so that an encode of a few cells costs no thread creation.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quennix {

class WorkerPool {
 public:
  using Body = std::function<void(uint32_t worker, size_t first, size_t end)>;

  explicit WorkerPool(uint32_t helpers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs body(worker, first, end) over contiguous ranges of ceil(count / workers) items: worker 0
  // on the calling thread, the others on the helpers (workers is capped at helpers + 1); returns
  // when all are done, rethrowing the first exception a range threw. One caller at a time.
  void For(uint32_t workers, size_t count, const Body& body);

  uint32_t helpers() const { return uint32_t(threads_.size()); }

 private:
  void Loop(uint32_t worker);
  void RunRange(uint32_t worker);

  std::mutex mutex_;
  std::condition_variable start_, done_;
  const Body* body_ = nullptr;
  size_t count_ = 0, chunk_ = 0;
  uint32_t workers_ = 0;
  uint64_t generation_ = 0;
  uint32_t pending_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace quennix
