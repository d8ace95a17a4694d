/*
 * Checks the viewer's store of remote cursor shapes. Apply takes a packet with or without pixels:
 * pixels add a shape, and a known id alone switches back to it. At most 24 shapes are kept.
 */
#include "viewer/window/remote_cursor_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/qt_test_app.h"

namespace quennix {
namespace {

CursorUpdatePacket Packet(uint32_t id) {
  CursorUpdatePacket p;
  p.visible = 1;
  p.shapeId = id;
  p.width = p.height = 2;
  p.pitch = 8;
  return p;
}
// Two rows at a pitch of 8 need 16 bytes, so the 15 bytes used further down are one short.
const std::vector<uint8_t> kShape(2 * 2 * 4, 0xFF);

TEST(RemoteCursorCache, TwentyFifthShapeEvictsTheSmallestIdUnlessItIsShownNow) {
  ASSERT_TRUE(test::QtTestApp::Get().ok());  // cursors are pixmaps: they need the display
  RemoteCursorCache cache;
  EXPECT_TRUE(cache.Apply(Packet(10), kShape));  // shown now
  for (uint32_t id = 20; id < 43; ++id) cache.Apply(Packet(id), {});  // no bytes: not cached
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.CurrentId(), 10u);  // an uncached id keeps the shape shown now
  // Ids 20 to 42 are 23 shapes; with 10 they fill the cache exactly.
  for (uint32_t id = 20; id < 43; ++id) cache.Apply(Packet(id), kShape);
  EXPECT_EQ(cache.Size(), 24u);
  cache.Apply(Packet(5), {});  // unknown: nothing changes
  EXPECT_TRUE(cache.Apply(Packet(10), {}));  // back to 10 from 42
  // Eviction happens before 50 becomes the shown shape, so 10 is still protected and 20 goes
  // instead.
  EXPECT_TRUE(cache.Apply(Packet(50), kShape));  // the 25th shape while 10 is shown
  EXPECT_EQ(cache.Size(), 24u);
  EXPECT_TRUE(cache.Contains(10)) << "the shown shape is never evicted";
  EXPECT_FALSE(cache.Contains(20)) << "the next smallest goes";
  EXPECT_EQ(cache.CurrentId(), 50u);
  cache.Apply(Packet(51), kShape);
  EXPECT_FALSE(cache.Contains(10)) << "10 is the smallest and no longer shown";
  EXPECT_TRUE(cache.Contains(21));
}

TEST(RemoteCursorCache, ShortBytesAndEmptySizesLeaveTheCacheAlone) {
  ASSERT_TRUE(test::QtTestApp::Get().ok());
  RemoteCursorCache cache;
  EXPECT_FALSE(cache.Apply(Packet(3), std::vector<uint8_t>(15, 0xFF)));
  CursorUpdatePacket empty = Packet(4);
  empty.width = 0;
  EXPECT_FALSE(cache.Apply(empty, kShape));
  // Id 0 is refused even with complete pixels.
  EXPECT_FALSE(cache.Apply(Packet(0), kShape));
  EXPECT_EQ(cache.Size(), 0u);
  CursorUpdatePacket hot = Packet(6);
  hot.hotX = -3;
  hot.hotY = 9;
  auto cursor = RemoteCursorCache::MakeCursor(hot, kShape);
  ASSERT_TRUE(cursor);
  // The hot spot is clamped into the 2x2 picture: -3 becomes 0 and 9 becomes 1.
  EXPECT_EQ(cursor->hotSpot(), QPoint(0, 1));
}

}  // namespace
}  // namespace quennix
