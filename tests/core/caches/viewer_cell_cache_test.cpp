/*
 * Checks what the viewer's cell cache serves, ignores and evicts. The tests store cells of one
 * repeated byte, so the fill tells which store a slot holds, and look them up by slot, tag and
 * size. Capacity counts cells, and eviction goes by the order of stores, where storing a slot
 * again makes it the newest.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/caches/viewer_cell_cache.h"

namespace quennix {
namespace {

std::vector<uint8_t> Pixels(uint32_t w, uint32_t h, uint8_t fill) {
  // Four bytes per pixel: 4 x 2 pixels give 32 bytes.
  return std::vector<uint8_t>(size_t{w} * h * 4, fill);
}

TEST(ViewerCellCacheTest, LookupNeedsSlotTagAndSize) {
  ViewerCellCache cache;
  const auto pixels = Pixels(4, 2, 0x5A);
  cache.Store(9, 5, 4, 2, pixels);
  ASSERT_NE(cache.Lookup(9, 5, 4, 2), nullptr);
  EXPECT_EQ(*cache.Lookup(9, 5, 4, 2), pixels);
  EXPECT_EQ(cache.Lookup(9, 6, 4, 2), nullptr);
  // 2 x 4 has the same byte count as 4 x 2, so comparing lengths alone would not catch this.
  EXPECT_EQ(cache.Lookup(9, 5, 2, 4), nullptr);
  EXPECT_EQ(cache.Lookup(8, 5, 4, 2), nullptr);
  EXPECT_EQ(cache.Lookup(70000, 5, 4, 2), nullptr);
}

TEST(ViewerCellCacheTest, BadStoresAreIgnored) {
  ViewerCellCache cache;
  // Slots run from 0 to 4095, so this is the first one out of range.
  cache.Store(4096, 1, 4, 4, Pixels(4, 4, 1));
  cache.Store(3, 1, 4, 4, {});
  cache.Store(4, 1, 4, 4, Pixels(4, 3, 1));  // fewer pixels than the size says
  // In 32 bits 0x40000001 * 4 is 4, so the 64 bytes passed would look like enough.
  cache.Store(5, 1, 0x40000001, 4, Pixels(4, 4, 1));  // a size whose 32-bit product wraps
  EXPECT_EQ(cache.UsedCount(), 0u);
  EXPECT_EQ(cache.Lookup(4, 1, 4, 4), nullptr);
  EXPECT_EQ(cache.Lookup(5, 1, 0x40000001, 4), nullptr);
}

TEST(ViewerCellCacheTest, CapacityEvictsTheOldestStore) {
  struct Step {
    uint32_t slot;
    uint8_t fill;
  };
  struct Case {
    const char* name;
    uint64_t capacityBefore;  // 0: set the limit only after the stores
    uint64_t capacity;
    std::vector<Step> stores;
    std::vector<uint32_t> kept, freed;
  };
  const Case cases[] = {
      {"three stores, capacity 2", 2, 2, {{1, 1}, {2, 2}, {3, 3}}, {2, 3}, {1}},
      {"re-stored slot is newer", 0, 1, {{1, 1}, {2, 2}, {1, 3}}, {1}, {2}},
      {"re-stored slot is older", 0, 1, {{1, 1}, {1, 2}, {2, 3}}, {2}, {1}},
      {"limit while storing", 1, 1, {{1, 1}, {2, 2}, {1, 3}}, {1}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerCellCache cache;
    if (c.capacityBefore != 0) cache.SetCapacity(c.capacityBefore);
    uint8_t lastFill[8] = {};
    for (const Step& s : c.stores) {
      cache.Store(s.slot, 7, 2, 2, Pixels(2, 2, s.fill));
      // A kept slot must show its latest fill, not an earlier one.
      lastFill[s.slot] = s.fill;
    }
    // Lowering the limit evicts at once. For stores 1, 2, 1 and a limit of 1, slot 2 is now the
    // oldest and goes.
    cache.SetCapacity(c.capacity);
    EXPECT_EQ(cache.UsedCount(), c.kept.size());
    for (uint32_t slot : c.kept) {
      const auto* pixels = cache.Lookup(slot, 7, 2, 2);
      ASSERT_NE(pixels, nullptr) << slot;
      EXPECT_EQ(*pixels, Pixels(2, 2, lastFill[slot]));
    }
    for (uint32_t slot : c.freed) EXPECT_EQ(cache.Lookup(slot, 7, 2, 2), nullptr) << slot;
  }
}

TEST(ViewerCellCacheTest, WithoutLimitNothingIsEvictedAndTheStoreOrderStaysBounded) {
  ViewerCellCache cache;
  // Just three slots are live, while each store supersedes an earlier entry in the order list. The
  // last store, 19999, goes to slot 1.
  for (uint32_t i = 0; i < 20000; ++i) cache.Store(i % 3, uint16_t(i), 1, 1, Pixels(1, 1, uint8_t(i)));
  EXPECT_EQ(cache.UsedCount(), 3u);
  EXPECT_LE(cache.OrderEntries(), ViewerCellCache::kMaxOrderEntries);
  ASSERT_NE(cache.Lookup(19999 % 3, uint16_t(19999), 1, 1), nullptr);
  // Compaction keeps the order of the live stores: with a limit of 1 the newest survives.
  cache.SetCapacity(1);
  EXPECT_NE(cache.Lookup(19999 % 3, uint16_t(19999), 1, 1), nullptr);
  EXPECT_EQ(cache.UsedCount(), 1u);
}

}  // namespace
}  // namespace quennix
