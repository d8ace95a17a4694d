/*
 * Checks how the host's cell cache moves its slots between Free, Pending and Confirmed as messages
 * are acknowledged or lost. The tests choose sequence numbers by hand, tie them to slots through
 * Insert (messages that carry a cell) or AddReference (messages that name a stored one), report
 * results in a chosen order, and then read State or Lookup. A slot's tag is the low 16 bits of its
 * first carrier's number, which is how an old reference is told from the slot's present content.
 */
#include <gtest/gtest.h>

#include "core/caches/host_cell_cache.h"

namespace quennix {
namespace {

// Stores hash with one carrier message and acknowledges it; returns the slot.
uint16_t StoreConfirmed(HostCellCache& cache, uint64_t hash, uint32_t seq) {
  uint16_t slot = 0;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(cache.Insert(hash, seq, 1, slot));
  cache.OnMessageAcked(seq);
  EXPECT_EQ(cache.State(slot), CacheSlotState::Confirmed);
  return slot;
}

TEST(HostCellCacheTest, SlotsAreHandedOutFromZeroAndPendingIsNeverReferenced) {
  HostCellCache cache;
  uint16_t slot = 99, tag = 0;
  // 70000 doesn't fit in 16 bits, so the tag checked below is 70000 - 65536 = 4464 and not the
  // number itself.
  ASSERT_TRUE(cache.Insert(0xA, 70000, 1, slot));
  EXPECT_EQ(slot, 0);
  ASSERT_TRUE(cache.Insert(0xB, 70001, 1, slot));
  EXPECT_EQ(slot, 1);
  EXPECT_FALSE(cache.Insert(0xA, 70002, 1, slot)) << "already being stored";
  EXPECT_FALSE(cache.Insert(0xC, 70002, 0, slot)) << "no carrier";
  EXPECT_FALSE(cache.Lookup(0xA, slot, tag)) << "Pending";
  cache.OnMessageAcked(70000);
  ASSERT_TRUE(cache.Lookup(0xA, slot, tag));
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(tag, uint16_t(70000)) << "low 16 bits of the first carrier";
  EXPECT_FALSE(cache.Insert(0xA, 70003, 1, slot)) << "already stored";
}

TEST(HostCellCacheTest, PiecedStoreNeedsEveryCarrier) {
  struct Case {
    const char* name;
    // Results may come in any order, and carriers left out have no result yet.
    std::vector<std::pair<uint32_t, bool>> results;  // (seq, acknowledged) in order
    CacheSlotState expected;
  };
  const Case cases[] = {
      {"two of three acked", {{100, true}, {101, true}}, CacheSlotState::Pending},
      {"all acked", {{100, true}, {102, true}, {101, true}}, CacheSlotState::Confirmed},
      {"last lost", {{100, true}, {101, true}, {102, false}}, CacheSlotState::Free},
      {"middle lost, rest acked later", {{101, false}, {100, true}, {102, true}}, CacheSlotState::Free},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCellCache cache;
    uint16_t slot = 0;
    // Three pieces from 100 on make 100, 101 and 102 the carriers.
    ASSERT_TRUE(cache.Insert(0x55, 100, 3, slot));
    for (auto [seq, acked] : c.results) {
      if (acked) cache.OnMessageAcked(seq); else cache.OnMessageLost(seq);
    }
    EXPECT_EQ(cache.State(slot), c.expected);
  }
}

// A lost piece frees the slot and takes it off its other carriers, so their later results cannot
// touch the slot's next content.
TEST(HostCellCacheTest, LostPieceLeavesNoStaleCarriers) {
  HostCellCache cache;
  uint16_t slot = 0, again = 0, tag = 0;
  ASSERT_TRUE(cache.Insert(0x55, 100, 3, slot));
  cache.OnMessageLost(101);
  ASSERT_EQ(cache.State(slot), CacheSlotState::Free);
  ASSERT_TRUE(cache.Insert(0x66, 200, 2, again));
  ASSERT_EQ(again, slot) << "the freed slot is handed out again";
  // These belong to the dropped content 0x55. Were they still tied to the slot, they could count
  // towards the two carriers of 0x66 and confirm it too early.
  cache.OnMessageAcked(100);
  cache.OnMessageAcked(102);
  cache.OnMessageAcked(200);
  EXPECT_EQ(cache.State(slot), CacheSlotState::Pending) << "only 200 of 200..201 counts";
  cache.OnMessageAcked(201);
  ASSERT_TRUE(cache.Lookup(0x66, again, tag));
  EXPECT_EQ(tag, 200);
  EXPECT_FALSE(cache.Lookup(0x55, again, tag));
}

TEST(HostCellCacheTest, FullCacheEvictsLeastRecentlyUsedOrRefuses) {
  HostCellCache cache;
  // Fills all 4096 slots of the default cache: hash 1000 + i lands in slot i, carried by message 1
  // + i. Message 5000 below is therefore unused so far.
  for (uint32_t i = 0; i < 4096; ++i) StoreConfirmed(cache, 1000 + i, 1 + i);
  uint16_t slot = 0, tag = 0;
  // Recency: slot 0 was confirmed first, then looked up, so slot 1 is now the oldest.
  ASSERT_TRUE(cache.Lookup(1000, slot, tag));
  ASSERT_TRUE(cache.Insert(0xFEED, 5000, 1, slot));
  EXPECT_EQ(slot, 1);
  EXPECT_FALSE(cache.Lookup(1001, slot, tag)) << "the evicted hash is gone";
  EXPECT_TRUE(cache.Lookup(1000, slot, tag));

  HostCellCache pending;
  // Here no store is acknowledged, so each slot stays Pending. Only Confirmed slots can be
  // evicted, and the next Insert finds none.
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_TRUE(pending.Insert(1000 + i, 1 + i, 1, slot));
  EXPECT_FALSE(pending.Insert(0xFEED, 5000, 1, slot));
}

TEST(HostCellCacheTest, LostReferenceDropsOnlyTheSameContent) {
  struct Case {
    const char* name;
    // The tag put in the reference; slot 7 itself was stored with tag 300.
    uint16_t referencedTag;
    bool reuseSlotFirst;
    CacheSlotState expected;
  };
  const Case cases[] = {
      {"matching tag", 300, false, CacheSlotState::Free},
      {"other tag", 299, false, CacheSlotState::Confirmed},
      {"slot reused since", 300, true, CacheSlotState::Pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCellCache cache(8);
    // Hashes 1 to 7 take slots 0 to 6, which leaves slot 7 for 0x77.
    for (uint32_t i = 0; i < 7; ++i) StoreConfirmed(cache, 1 + i, 10 + i);
    ASSERT_EQ(StoreConfirmed(cache, 0x77, 300), 7);
    cache.AddReference(400, 7, c.referencedTag);
    if (c.reuseSlotFirst) {
      // Every slot is Confirmed; make slot 7 the oldest, then evict it for new content.
      uint16_t slot = 0, tag = 0;
      // Looking up the other seven makes them more recent than slot 7, which none of these calls
      // touches.
      for (uint64_t h = 1; h <= 7; ++h) cache.Lookup(h, slot, tag);
      ASSERT_TRUE(cache.Insert(0x88, 500, 1, slot));
      ASSERT_EQ(slot, 7);
    }
    // With the slot reused, its tag is 500. The lost reference names 300, so the new store must
    // stay Pending.
    cache.OnMessageLost(400);
    EXPECT_EQ(cache.State(7), c.expected);
  }
}

TEST(HostCellCacheTest, AcknowledgedReferencesAreForgotten) {
  HostCellCache cache;
  const uint16_t slot = StoreConfirmed(cache, 0x99, 1);
  cache.AddReference(2, slot, 1);
  // The acknowledgement removes the record of message 2. Its tag matches the slot's, so a record
  // left behind would let the next line free the slot.
  cache.OnMessageAcked(2);
  cache.OnMessageLost(2);  // a late, contradicting result
  EXPECT_EQ(cache.State(slot), CacheSlotState::Confirmed);
}

TEST(HostCellCacheTest, ReferenceMapIsBoundedByClearing) {
  HostCellCache cache;
  const uint16_t slot = StoreConfirmed(cache, 0x99, 1);
  cache.AddReference(10, slot, 1);
  // Adds one reference more than the limit on top of message 10, so the map must have been cleared
  // on the way and message 10 forgotten.
  for (uint32_t seq = 11; seq < 11 + HostCellCache::kMaxReferenceMessages + 1; ++seq) {
    cache.AddReference(seq, slot, 1);
  }
  // The tag matches, so a remembered reference would have freed the slot. Forgetting costs only a
  // missed loss report.
  cache.OnMessageLost(10);
  EXPECT_EQ(cache.State(slot), CacheSlotState::Confirmed) << "the forgotten loss changes nothing";
}

}  // namespace
}  // namespace quennix
