#include "core/caches/host_cell_cache.h"

#include <algorithm>

namespace quennix {

HostCellCache::HostCellCache(uint32_t slotCount) : slots_(std::clamp<uint32_t>(slotCount, 1, kMaxSlots)) {
  free_.reserve(slots_.size());
  for (size_t i = slots_.size(); i-- > 0;) free_.push_back(static_cast<uint16_t>(i));
}

CacheSlotState HostCellCache::State(uint16_t slot) const {
  return slot < slots_.size() ? slots_[slot].state : CacheSlotState::Free;
}

uint16_t HostCellCache::Tag(uint16_t slot) const { return slot < slots_.size() ? slots_[slot].tag : 0; }

bool HostCellCache::Lookup(uint64_t hash, uint16_t& slot, uint16_t& tag) {
  auto it = byHash_.find(hash);
  if (it == byHash_.end() || slots_[it->second].state != CacheSlotState::Confirmed) return false;
  slot = it->second;
  tag = slots_[slot].tag;
  Unlink(slot);
  PushFront(slot);
  return true;
}

bool HostCellCache::Insert(uint64_t hash, uint32_t firstSeq, uint16_t count, uint16_t& slot) {
  if (count == 0 || byHash_.contains(hash)) return false;
  uint16_t granted;
  if (!free_.empty()) {
    granted = free_.back();
    free_.pop_back();
  } else if (tail_ != kNone) {
    granted = static_cast<uint16_t>(tail_);
    Unlink(granted);
    byHash_.erase(slots_[granted].hash);
  } else {
    return false;  // every slot Pending
  }
  Slot& s = slots_[granted];
  s.state = CacheSlotState::Pending;
  s.hash = hash;
  s.tag = static_cast<uint16_t>(firstSeq);
  s.carriers = count;
  s.awaited = count;
  s.firstSeq = firstSeq;
  byHash_[hash] = granted;
  for (uint32_t i = 0; i < count; ++i) carriers_[firstSeq + i].push_back(granted);
  slot = granted;
  return true;
}

void HostCellCache::AddReference(uint32_t seq, uint16_t slot, uint16_t tag) {
  if (references_.size() > kMaxReferenceMessages) references_.clear();
  references_[seq].emplace_back(slot, tag);
}

std::vector<uint16_t> HostCellCache::TakePendingCarriedBy(uint32_t seq) {
  std::vector<uint16_t> pending;
  auto it = carriers_.find(seq);
  if (it == carriers_.end()) return pending;
  for (uint16_t slot : it->second) {
    if (slots_[slot].state == CacheSlotState::Pending && Carries(slots_[slot], seq)) pending.push_back(slot);
  }
  carriers_.erase(it);
  return pending;
}

void HostCellCache::OnMessageAcked(uint32_t seq) {
  references_.erase(seq);
  for (uint16_t slot : TakePendingCarriedBy(seq)) {
    Slot& s = slots_[slot];
    if (s.awaited > 0) --s.awaited;
    if (s.awaited == 0) {
      s.state = CacheSlotState::Confirmed;
      PushFront(slot);
    }
  }
}

void HostCellCache::OnMessageLost(uint32_t seq) {
  if (auto ref = references_.find(seq); ref != references_.end()) {
    for (auto [slot, tag] : ref->second) {
      // A slot reused since (other tag) holds other content: leave it alone.
      if (slot < slots_.size() && slots_[slot].state == CacheSlotState::Confirmed &&
          slots_[slot].tag == tag) {
        Unlink(slot);
        Release(slot);
      }
    }
    references_.erase(ref);
  }
  for (uint16_t slot : TakePendingCarriedBy(seq)) {
    Slot& s = slots_[slot];
    for (uint32_t i = 0; i < s.carriers; ++i) {
      if (s.firstSeq + i != seq) RemoveFromCarrier(s.firstSeq + i, slot);
    }
    Release(slot);
  }
}

void HostCellCache::RemoveFromCarrier(uint32_t seq, uint16_t slot) {
  auto it = carriers_.find(seq);
  if (it == carriers_.end()) return;
  std::erase(it->second, slot);
  if (it->second.empty()) carriers_.erase(it);
}

void HostCellCache::Release(uint16_t slot) {
  Slot& s = slots_[slot];
  byHash_.erase(s.hash);
  s = Slot{};
  free_.push_back(slot);
}

void HostCellCache::PushFront(uint16_t slot) {
  Slot& s = slots_[slot];
  s.prev = kNone;
  s.next = head_;
  if (head_ != kNone) slots_[head_].prev = slot;
  head_ = slot;
  if (tail_ == kNone) tail_ = slot;
}

void HostCellCache::Unlink(uint16_t slot) {
  Slot& s = slots_[slot];
  if (s.prev != kNone) slots_[s.prev].next = s.next; else head_ = s.next;
  if (s.next != kNone) slots_[s.next].prev = s.prev; else tail_ = s.prev;
  s.prev = kNone;
  s.next = kNone;
}

}  // namespace quennix
