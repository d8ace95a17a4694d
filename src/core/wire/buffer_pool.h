#pragma once
// A mutex-guarded free list of byte vectors with a count cap and a per-buffer capacity cap, so that
// hot paths refill recycled storage instead of allocating.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quennix {

class BufferPool {
 public:
  BufferPool(size_t countCap, size_t capacityCap) : countCap_(countCap), capacityCap_(capacityCap) {}

  // size zero bytes, in the most recently released storage when there is one.
  std::vector<uint8_t> Acquire(size_t size);
  // Keeps the storage for reuse unless it is empty, too large, or the list is full.
  void Release(std::vector<uint8_t> buffer);

  size_t FreeCount() const;

  static constexpr size_t kHostCount = 1024, kHostCapacity = 4096;
  static constexpr size_t kViewerCount = 512, kViewerCapacity = 16384;

 private:
  const size_t countCap_;
  const size_t capacityCap_;
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> free_;
};

}  // namespace quennix
