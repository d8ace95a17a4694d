#pragma once
// The canvas dumper's first-in first-out queue of files waiting to be written, bounded in bytes so
// that a slow disk cannot grow memory without limit. Not thread-safe; CanvasDump guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quennix {

struct CanvasDumpItem {
  std::string fileName;
  std::vector<uint8_t> bytes;
};

class CanvasDumpQueue {
 public:
  // Sixteen 1920 x 1080 dumps.
  static constexpr size_t kDefaultMaxBytes = 128u << 20;

  explicit CanvasDumpQueue(size_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}

  // Appends the item, then drops the oldest items while the queue holds more than the bound; the
  // newest item always stays. Returns the names of the dropped files.
  std::vector<std::string> Push(CanvasDumpItem item);
  // The oldest item; the queue must not be empty.
  CanvasDumpItem Pop();

  bool Empty() const { return items_.empty(); }
  size_t Size() const { return items_.size(); }
  size_t Bytes() const { return bytes_; }

 private:
  const size_t maxBytes_;
  std::deque<CanvasDumpItem> items_;
  size_t bytes_ = 0;
};

}  // namespace quennix
