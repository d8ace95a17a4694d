#include "core/wire/buffer_pool.h"

#include <algorithm>

namespace quennix {

std::vector<uint8_t> BufferPool::Acquire(size_t size) {
  std::vector<uint8_t> buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  buffer.assign(size, 0);
  return buffer;
}

void BufferPool::Release(std::vector<uint8_t> buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > capacityCap_) return;
  buffer.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.size() < countCap_) free_.push_back(std::move(buffer));
}

size_t BufferPool::FreeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return free_.size();
}

}  // namespace quennix
