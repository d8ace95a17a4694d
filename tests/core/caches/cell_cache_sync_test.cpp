#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/caches/host_cell_cache.h"
#include "core/caches/viewer_cell_cache.h"

namespace quennix {
namespace {

// Host and viewer caches driven through a lossy, reordering channel with delayed feedback, the
// way the session uses them: the host stores or references each cell, the viewer acknowledges
// only what it could use, and the host learns the outcome some steps later.
class CacheSyncRun {
 public:
  static constexpr uint32_t kSize = 4;  // cells of 4 x 4 pixels
  static constexpr int kFeedbackDelay = 6;  // longer than the largest delivery delay

  // A viewer capacity below the host's slot count makes the viewer evict behind the host's back:
  // the host then learns only from failed references.
  CacheSyncRun(uint32_t hostSlots, uint64_t viewerCapacity, uint32_t seed)
      : host_(hostSlots), rng_(seed), limited_(viewerCapacity != 0) {
    viewer_.SetCapacity(viewerCapacity);
  }

  // Sends one cell (pieces > 1: a pieced store over consecutive messages).
  void SendCell(uint64_t hash, uint16_t pieces) {
    Message m;
    m.hash = hash;
    uint16_t slot = 0, tag = 0;
    if (host_.Lookup(hash, slot, tag)) {
      m.kind = Kind::Reference;
      m.slot = slot;
      m.tag = tag;
      host_.AddReference(Send(m), slot, tag);
      ++references_;
      return;
    }
    const uint32_t first = nextSeq_;
    if (host_.Insert(hash, first, pieces, slot)) {
      grantedHash_[slot] = hash;
      if (grantedTag_.contains(slot) && grantedTag_[slot] != uint16_t(first)) ++slotReuses_;
      grantedTag_[slot] = uint16_t(first);
      m.kind = Kind::Store;
      m.slot = slot;
    }
    m.firstSeq = first;
    m.pieces = pieces;
    for (uint16_t i = 0; i < pieces; ++i) Send(m);
  }

  // One channel tick: deliver what is due, settle what the host may learn now, check invariants.
  void Tick() {
    ++now_;
    for (auto it = inFlight_.begin(); it != inFlight_.end() && it->first <= now_;) {
      Deliver(it->second);
      it = inFlight_.erase(it);
    }
    DeliverFeedback();
    CheckConfirmedSlotsMatchTheViewer();
  }

  void Drain() {
    for (int i = 0; i < 4 * kFeedbackDelay; ++i) Tick();
  }

  int references() const { return references_; }
  int misses() const { return misses_; }
  int servedReferences() const { return served_; }
  int slotReuses() const { return slotReuses_; }

 private:
  enum class Kind { Plain, Store, Reference };
  struct Message {
    Kind kind = Kind::Plain;
    uint32_t seq = 0;
    uint64_t hash = 0;
    uint16_t slot = 0;
    uint16_t tag = 0;
    uint32_t firstSeq = 0;
    uint16_t pieces = 1;
    int sentAt = 0;
  };

  static std::vector<uint8_t> Content(uint64_t hash) {
    return std::vector<uint8_t>(kSize * kSize * 4, static_cast<uint8_t>(hash * 37 + 1));
  }

  uint32_t Send(Message m) {
    m.seq = nextSeq_++;
    m.sentAt = now_;
    sentAt_.emplace(m.seq, now_);
    const bool lost = rng_() % 100 < 12;
    if (!lost) inFlight_.emplace(now_ + 1 + rng_() % 4, m);  // up to 3 ticks of reordering
    return m.seq;
  }

  // The viewer acknowledges what it could use; anything else counts as lost at feedback time.
  void Acknowledge(uint32_t seq) { acked_.insert(seq); }

  void DeliverFeedback() {
    while (!sentAt_.empty() && sentAt_.begin()->second + kFeedbackDelay <= now_) {
      const uint32_t seq = sentAt_.begin()->first;
      sentAt_.erase(sentAt_.begin());
      if (acked_.erase(seq) != 0) host_.OnMessageAcked(seq); else host_.OnMessageLost(seq);
    }
  }

  void Deliver(const Message& m) {
    switch (m.kind) {
      case Kind::Plain:
        Acknowledge(m.seq);
        break;
      case Kind::Reference: {
        const auto* pixels = viewer_.Lookup(m.slot, m.tag, kSize, kSize);
        if (pixels != nullptr) {
          ASSERT_EQ(*pixels, Content(m.hash)) << "reference to slot " << m.slot << " served other content";
          ++served_;
          Acknowledge(m.seq);
        } else {
          // A miss leaves the message unacknowledged, so the host must stop using that content
          // once it hears of the loss.
          const auto key = std::make_pair(m.slot, m.tag);
          auto known = missKnownAt_.find(key);
          ASSERT_FALSE(known != missKnownAt_.end() && known->second <= m.sentAt)
              << "slot " << m.slot << " referenced again after its miss was reported";
          if (known == missKnownAt_.end()) missKnownAt_[key] = m.sentAt + kFeedbackDelay;
          ++misses_;
        }
        break;
      }
      case Kind::Store: {
        auto& got = pieces_[m.firstSeq];
        got.insert(m.seq);
        Acknowledge(m.seq);
        if (got.size() == m.pieces) {
          const auto pixels = Content(m.hash);
          viewer_.Store(m.slot, uint16_t(m.firstSeq), kSize, kSize, pixels);
        }
        break;
      }
    }
  }

  // Whatever the host may reference, the viewer holds under the same slot and tag.
  void CheckConfirmedSlotsMatchTheViewer() {
    if (limited_) return;  // the viewer may have evicted behind the host's back
    for (uint32_t slot = 0; slot < host_.SlotCount(); ++slot) {
      if (host_.State(uint16_t(slot)) != CacheSlotState::Confirmed) continue;
      const auto* pixels = viewer_.Lookup(slot, host_.Tag(uint16_t(slot)), kSize, kSize);
      ASSERT_NE(pixels, nullptr) << "confirmed slot " << slot << " missing on the viewer";
      ASSERT_EQ(*pixels, Content(grantedHash_[slot])) << "slot " << slot;
    }
  }

  HostCellCache host_;
  ViewerCellCache viewer_;
  std::mt19937 rng_;
  uint32_t nextSeq_ = 1;
  int now_ = 0;
  std::multimap<int, Message> inFlight_;
  std::map<uint32_t, int> sentAt_;  // seq order is send order
  std::set<uint32_t> acked_;
  std::map<uint32_t, std::set<uint32_t>> pieces_;
  std::map<uint16_t, uint64_t> grantedHash_;
  std::map<uint16_t, uint16_t> grantedTag_;
  bool limited_ = false;
  std::map<std::pair<uint16_t, uint16_t>, int> missKnownAt_;
  int misses_ = 0;
  int references_ = 0;
  int served_ = 0;
  int slotReuses_ = 0;
};

void RunScript(CacheSyncRun& run, uint32_t seed) {
  std::mt19937 script(seed * 101);
  for (int step = 0; step < 3000; ++step) {
    // Twelve recurring contents over six host slots force evictions and slot reuse; every fourth
    // content is large and goes in three pieces.
    const uint64_t hash = script() % 12;
    run.SendCell(hash, hash % 4 == 3 ? 3 : 1);
    run.Tick();
    if (::testing::Test::HasFatalFailure()) return;
  }
  run.Drain();
}

TEST(CellCacheSyncTest, CachesStayInStepThroughLossReorderAndEviction) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    CacheSyncRun run(/*hostSlots=*/6, /*viewerCapacity=*/0, seed);
    RunScript(run, seed);
    if (HasFatalFailure()) return;
    // The script must have exercised what it is meant to check.
    EXPECT_GT(run.servedReferences(), 0);
    EXPECT_GT(run.slotReuses(), 0);
  }
}

TEST(CellCacheSyncTest, ViewerEvictionIsRecoveredThroughLostReferences) {
  for (uint32_t seed : {4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    CacheSyncRun run(/*hostSlots=*/6, /*viewerCapacity=*/3, seed);
    RunScript(run, seed);
    if (HasFatalFailure()) return;
    EXPECT_GT(run.misses(), 0);
    EXPECT_GT(run.servedReferences(), 0);
  }
}

}  // namespace
}  // namespace quennix
