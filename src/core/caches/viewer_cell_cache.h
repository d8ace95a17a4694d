#pragma once
// The viewer's cache of decoded cells, written where the host says (store flag and slot) and read
// by cache references; a reference is served only when slot, tag, width and height all match.
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace quennix {

class ViewerCellCache {
 public:
  static constexpr uint32_t kSlotCount = 4096;
  // The store FIFO is compacted once it holds more entries than this.
  static constexpr size_t kMaxOrderEntries = 2 * kSlotCount + 16;

  ViewerCellCache();

  // Copies width x height BGRA pixels into the slot. A slot number outside the table, or pixels
  // missing or shorter than width x height x 4, are ignored.
  void Store(uint32_t slot, uint16_t tag, uint32_t width, uint32_t height,
             std::span<const uint8_t> pixels);

  // The slot's pixels when it is used and tag, width and height match; otherwise nullptr.
  const std::vector<uint8_t>* Lookup(uint32_t slot, uint16_t tag, uint32_t width, uint32_t height) const;

  // 0 means no limit (the default); otherwise evicts the oldest stores at once down to the limit.
  void SetCapacity(uint64_t limit);

  uint64_t UsedCount() const { return used_; }
  size_t OrderEntries() const { return order_.size(); }

 private:
  struct Slot {
    bool used = false;
    uint16_t tag = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t generation = 0;
    std::vector<uint8_t> pixels;  // kept across rewrites so a same-size store does not allocate
  };

  bool IsCurrent(const std::pair<uint16_t, uint64_t>& entry) const {
    const Slot& s = slots_[entry.first];
    return s.used && s.generation == entry.second;
  }
  void Evict();
  void CompactOrder();

  std::vector<Slot> slots_;
  uint64_t capacity_ = 0;
  uint64_t used_ = 0;
  uint64_t generation_ = 0;
  std::deque<std::pair<uint16_t, uint64_t>> order_;  // (slot, generation) per store, oldest first
};

}  // namespace quennix
