#include "viewer/tile_bundle_store.h"

#include <gtest/gtest.h>

#include <vector>

namespace quennix {
namespace {

// Bundles and parity groups whose sequence numbers run across the 32-bit wrap: the stores drop
// their oldest entries, not the lowest numbers, and a group that began just below the wrap still
// holds the numbers after it.
TEST(TileBundleStoreTest, SequenceNumbersRunAcrossTheWrap) {
  TileBundleStore store;
  const std::vector<uint8_t> bytes = {0, 1, 2};
  const uint32_t first = 0xFFFFFF00u;
  const uint32_t count = TileBundleStore::kMaxBundles + 300;
  for (uint32_t i = 0; i < count; ++i) store.Store(first + i, 1, bytes);
  EXPECT_EQ(store.BundleCount(), TileBundleStore::kMaxBundles);
  EXPECT_TRUE(store.HasBundle(first + count - 1)) << "the newest bundle, after the wrap, is kept";
  EXPECT_FALSE(store.HasBundle(first)) << "the oldest is dropped";

  TileBundleStore groups;
  const std::vector<uint8_t> shard(8, 0);
  TileBundleParity parity;
  parity.firstSeq = 0xFFFFFFFEu;
  parity.groupSize = 4;
  parity.parityCount = 1;
  parity.shard = shard;
  groups.AddParity(1, parity);
  parity.firstSeq = 5;
  groups.AddParity(2, parity);
  for (uint32_t seq : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u}) {
    ASSERT_NE(groups.FindParityGroup(seq), nullptr) << seq;
    EXPECT_EQ(groups.FindParityGroup(seq)->firstSeq, 0xFFFFFFFEu) << seq;
  }
  EXPECT_EQ(groups.FindParityGroup(2), nullptr);
  groups.MarkUnusable(0);
  EXPECT_TRUE(groups.GroupHasUnusable(0xFFFFFFFEu, 4));
  EXPECT_FALSE(groups.GroupHasUnusable(5, 4));
}

}  // namespace
}  // namespace quennix
