#pragma once
// The host's mirror of the viewer's cell cache: which viewer slot holds which cell, and whether
// the viewer is known to have it. Only slots whose every carrier message was acknowledged are
// referenced, so host and viewer stay in step without messages of their own.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quennix {

enum class CacheSlotState : uint8_t { Free = 0, Pending = 1, Confirmed = 2 };

class HostCellCache {
 public:
  static constexpr uint32_t kDefaultSlots = 4096;
  static constexpr uint32_t kMaxSlots = 65535;
  // Beyond this many messages with references the map is cleared (their losses are forgotten).
  static constexpr size_t kMaxReferenceMessages = 65536;

  explicit HostCellCache(uint32_t slotCount = kDefaultSlots);

  // True only for a Confirmed slot holding that hash; it becomes the most recently used.
  bool Lookup(uint64_t hash, uint16_t& slot, uint16_t& tag);

  // Grants a slot for a store carried by messages firstSeq .. firstSeq + count - 1.
  bool Insert(uint64_t hash, uint32_t firstSeq, uint16_t count, uint16_t& slot);

  void AddReference(uint32_t seq, uint16_t slot, uint16_t tag);
  void OnMessageAcked(uint32_t seq);
  void OnMessageLost(uint32_t seq);

  uint32_t SlotCount() const { return static_cast<uint32_t>(slots_.size()); }
  CacheSlotState State(uint16_t slot) const;
  uint16_t Tag(uint16_t slot) const;

 private:
  static constexpr int32_t kNone = -1;

  struct Slot {
    CacheSlotState state = CacheSlotState::Free;
    uint64_t hash = 0;
    uint16_t tag = 0;
    uint16_t carriers = 0;
    uint16_t awaited = 0;
    uint32_t firstSeq = 0;
    int32_t prev = kNone;  // recency list links while Confirmed
    int32_t next = kNone;
  };

  bool Carries(const Slot& s, uint32_t seq) const { return seq - s.firstSeq < s.carriers; }
  void PushFront(uint16_t slot);
  void Unlink(uint16_t slot);
  void Release(uint16_t slot);
  void RemoveFromCarrier(uint32_t seq, uint16_t slot);
  // Forgets what seq carries; the slots it carries that still wait for their messages.
  std::vector<uint16_t> TakePendingCarriedBy(uint32_t seq);

  std::vector<Slot> slots_;
  std::vector<uint16_t> free_;  // stack: back() is handed out next
  int32_t head_ = kNone;        // most recently used Confirmed slot
  int32_t tail_ = kNone;        // least recently used
  std::unordered_map<uint64_t, uint16_t> byHash_;
  std::unordered_map<uint32_t, std::vector<uint16_t>> carriers_;
  std::unordered_map<uint32_t, std::vector<std::pair<uint16_t, uint16_t>>> references_;
};

}  // namespace quennix
