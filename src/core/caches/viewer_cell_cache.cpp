#include "core/caches/viewer_cell_cache.h"

namespace quennix {

ViewerCellCache::ViewerCellCache() : slots_(kSlotCount) {}

void ViewerCellCache::Store(uint32_t slot, uint16_t tag, uint32_t width, uint32_t height,
                            std::span<const uint8_t> pixels) {
  if (slot >= kSlotCount || pixels.data() == nullptr) return;
  // 64-bit size: width and height come from the peer's message.
  const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
  if (pixels.size() < bytes) return;
  Slot& s = slots_[slot];
  if (!s.used) ++used_;
  s.used = true;
  s.tag = tag;
  s.width = width;
  s.height = height;
  s.generation = ++generation_;
  s.pixels.assign(pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(bytes));
  order_.emplace_back(static_cast<uint16_t>(slot), s.generation);
  Evict();
  if (order_.size() > kMaxOrderEntries) CompactOrder();
}

const std::vector<uint8_t>* ViewerCellCache::Lookup(uint32_t slot, uint16_t tag, uint32_t width,
                                                    uint32_t height) const {
  if (slot >= kSlotCount) return nullptr;
  const Slot& s = slots_[slot];
  if (!s.used || s.tag != tag || s.width != width || s.height != height) return nullptr;
  return &s.pixels;
}

void ViewerCellCache::SetCapacity(uint64_t limit) {
  capacity_ = limit;
  Evict();
}

void ViewerCellCache::Evict() {
  while (capacity_ != 0 && used_ > capacity_ && !order_.empty()) {
    const auto entry = order_.front();
    order_.pop_front();
    if (!IsCurrent(entry)) continue;  // the slot was overwritten since
    Slot& s = slots_[entry.first];
    s.used = false;
    std::vector<uint8_t>().swap(s.pixels);
    --used_;
  }
}

void ViewerCellCache::CompactOrder() {
  std::deque<std::pair<uint16_t, uint64_t>> kept;
  for (const auto& entry : order_) {
    if (IsCurrent(entry)) kept.push_back(entry);
  }
  order_.swap(kept);
}

}  // namespace quennix
