#include "core/dump/canvas_dump_queue.h"

#include <utility>

namespace quennix {

std::vector<std::string> CanvasDumpQueue::Push(CanvasDumpItem item) {
  bytes_ += item.bytes.size();
  items_.push_back(std::move(item));
  std::vector<std::string> dropped;
  while (bytes_ > maxBytes_ && items_.size() > 1) dropped.push_back(Pop().fileName);
  return dropped;
}

CanvasDumpItem CanvasDumpQueue::Pop() {
  CanvasDumpItem item = std::move(items_.front());
  items_.pop_front();
  bytes_ -= item.bytes.size();
  return item;
}

}  // namespace quennix
