#include "viewer/viewer_cell_grid.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

// The counts must always match the arrays.
void ExpectCountsConsistent(const ViewerCellGrid& g) {
  uint64_t lossy = 0, unpainted = 0;
  for (uint64_t c = 0; c < g.CellCount(); ++c) {
    lossy += g.IsLossless(c) ? 0 : 1;
    unpainted += g.IsPainted(c) ? 0 : 1;
  }
  EXPECT_EQ(g.LossyCount(), lossy);
  EXPECT_EQ(g.UnpaintedCount(), unpainted);
}

TEST(ViewerCellGridTest, ResetMakesEverythingLosslessAndUnpainted) {
  ViewerCellGrid g;
  g.Reset(4);
  EXPECT_TRUE(g.TakeChanged()) << "the next frame hands out the all-lossless mask";
  EXPECT_FALSE(g.TakeChanged());
  g.AcceptTile(0, 5);
  g.MarkVideo(1, 5);
  g.Reset(6);
  EXPECT_EQ(g.CellCount(), 6u);
  EXPECT_EQ(g.UnpaintedCount(), 6u);
  EXPECT_EQ(g.LossyCount(), 0u);
  EXPECT_TRUE(g.TakeChanged());
  ExpectCountsConsistent(g);
}

TEST(ViewerCellGridTest, TilesAndVideoTakeTurnsByFrameNumber) {
  ViewerCellGrid g;
  g.Reset(3);
  g.TakeChanged();
  // Video of tile stamp 10 on cell 0: a tile of frame 10 is not newer, one of frame 11 is.
  g.MarkVideo(0, 10);
  EXPECT_FALSE(g.IsLossless(0));
  EXPECT_TRUE(g.TakeChanged());
  EXPECT_FALSE(g.AcceptTile(0, 10));
  EXPECT_TRUE(g.AcceptTile(0, 11));
  EXPECT_TRUE(g.IsLossless(0));
  EXPECT_TRUE(g.TakeChanged());
  EXPECT_EQ(g.VideoStamp(0), 10u) << "the video stamp stays";

  // Cell 1 holds a tile of frame 50: older tiles are refused, equal and newer ones accepted.
  EXPECT_TRUE(g.AcceptTile(1, 50));
  EXPECT_FALSE(g.AcceptTile(1, 49));
  EXPECT_TRUE(g.AcceptTile(1, 50));
  // Video older than the tile on screen leaves the cell lossless; as new or newer takes it.
  g.MarkVideo(1, 49);
  EXPECT_TRUE(g.IsLossless(1));
  g.MarkVideo(1, 50);
  EXPECT_FALSE(g.IsLossless(1));

  // Frame numbers wrap: frame 2 is newer than frame 0xFFFFFFF0.
  EXPECT_TRUE(g.AcceptTile(2, 0xFFFFFFF0u));
  EXPECT_TRUE(g.AcceptTile(2, 2));
  EXPECT_FALSE(g.AcceptTile(2, 0xFFFFFFF0u));
  ExpectCountsConsistent(g);
  EXPECT_EQ(g.UnpaintedCount(), 0u);
}

}  // namespace
}  // namespace quennix
