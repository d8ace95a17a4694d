#include "host/cells/cell_grid.h"

#include <gtest/gtest.h>

#include "host/cells/host_cell_state.h"
#include "host/cells/move_rect_history.h"

namespace quennix {
namespace {

std::vector<uint32_t> SetBits(const CellBitmap& bitmap) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < bitmap.size(); ++i)
    if (bitmap[i]) ids.push_back(i);
  return ids;
}

TEST(CellGridTest, GeometryOfDesktopSizes) {
  struct Case {
    uint32_t w, h, cols, rows;
  } cases[] = {{1920, 1080, 30, 17}, {64, 64, 1, 1}, {65, 1, 2, 1}, {0, 0, 0, 0}, {1366, 768, 22, 12}};
  for (const auto& c : cases) {
    HostCellState s;
    s.SetupCellGrid(c.w, c.h);
    EXPECT_EQ(s.grid.cols, c.cols) << c.w;
    EXPECT_EQ(s.grid.rows, c.rows) << c.w;
    EXPECT_EQ(s.dirty.size(), size_t(c.cols) * c.rows);
    EXPECT_EQ(s.lossy.lossy.size(), size_t(c.cols) * c.rows);
    EXPECT_EQ(s.lossy.changeTimes.size(), size_t(c.cols) * c.rows);
  }
}

TEST(CellGridTest, SetupClearsDirtyAndLossyState) {
  HostCellState s;
  s.SetupCellGrid(640, 480);
  s.MarkAllDirty();
  s.lossy.MarkLossy(3, 77);
  s.SetupCellGrid(640, 480);
  EXPECT_TRUE(SetBits(s.dirty).empty());
  EXPECT_EQ(s.lossy.lossyCount, 0u);
  EXPECT_EQ(s.lossy.changeTimes[3], 0u);
}

TEST(CellGridTest, MarkAllDirtySetsExactlyEveryCell) {
  HostCellState s;
  s.SetupCellGrid(130, 70);  // 3 x 2
  s.MarkAllDirty();
  EXPECT_EQ(SetBits(s.dirty), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(s.DirtyCount(), 6u);
}

TEST(CellGridTest, MarkRectsDirtyClampsToTheDesktop) {
  struct Case {
    const char* name;
    ScreenRect rect;
    std::vector<uint32_t> cells;
  } cases[] = {
      {"left -10 right 70", {-10, 0, 70, 10}, {0, 1}},
      {"entirely right of the desktop", {700, 0, 800, 10}, {}},
      {"empty", {5, 5, 5, 10}, {}},
      {"inverted", {50, 50, 10, 10}, {}},
      {"one pixel", {64, 64, 65, 65}, {11}},
      {"ending exactly on a cell edge", {0, 0, 64, 64}, {0}},
      {"past the bottom right", {600, 460, 9999, 9999}, {79}},
      {"whole desktop", {-5, -5, 9999, 9999}, {}},  // filled in below
  };
  for (auto c : cases) {
    HostCellState s;
    s.SetupCellGrid(640, 480);  // 10 x 8
    s.MarkRectsDirty({c.rect});
    if (std::string(c.name) == "whole desktop") {
      EXPECT_EQ(s.DirtyCount(), 80u);
      continue;
    }
    EXPECT_EQ(SetBits(s.dirty), c.cells) << c.name;
  }
}

TEST(CellGridTest, ShortBitmapMarksNothing) {
  CellGrid g;
  g.Setup(640, 480);
  CellBitmap shortBitmap(79, false);
  g.MarkRect({0, 0, 0, 0, 64, 64}, shortBitmap);
  EXPECT_TRUE(SetBits(shortBitmap).empty());
  HostCellState s;
  s.SetupCellGrid(640, 480);
  s.dirty.resize(10);
  s.MarkRectsDirty({{0, 0, 64, 64}});
  EXPECT_TRUE(SetBits(s.dirty).empty());
}

TEST(CellGridTest, FilterMoveRects) {
  struct Case {
    const char* name;
    MoveRect move;
    std::vector<uint32_t> dirtyBefore;
    bool pending;
    std::vector<uint32_t> dirtyAfter;
  } cases[] = {
      {"usable, clean source", {0, 0, 128, 64, 64, 64}, {}, true, {}},
      {"width 0", {0, 0, 128, 64, 0, 64}, {}, false, {}},
      {"destination past the right edge", {0, 0, 600, 0, 100, 10}, {}, false, {9}},
      {"source past the bottom", {0, 450, 0, 0, 10, 40}, {}, false, {0}},
      {"dirty source cell", {0, 0, 128, 64, 64, 64}, {0}, false, {0, 12}},
      {"source touches a dirty neighbour", {60, 0, 200, 200, 10, 10}, {1}, false, {1, 33}},
      {"16-bit sums do not wrap", {65535, 0, 0, 0, 2, 2}, {}, false, {0}},
  };
  for (const auto& c : cases) {
    CellGrid g;
    g.Setup(640, 480);
    CellBitmap dirty(80, false);
    for (uint32_t id : c.dirtyBefore) dirty[id] = true;
    std::vector<MoveRect> pending;
    g.FilterMoveRects({c.move}, dirty, pending);
    EXPECT_EQ(pending.size(), c.pending ? 1u : 0u) << c.name;
    EXPECT_EQ(SetBits(dirty), c.dirtyAfter) << c.name;
  }
}

TEST(CellGridTest, FilterPendingMovesDropsMovesFromLostCells) {
  CellGrid g;
  g.Setup(640, 480);
  const MoveRect fromCell0{0, 0, 128, 0, 64, 64}, fromCell5{320, 0, 0, 128, 64, 64}, unusable{0, 0, 630, 0, 20, 20};
  CellBitmap dirty(80, false);
  std::vector<MoveRect> pending = {fromCell0, fromCell5, unusable};
  g.FilterPendingMoves({}, dirty, pending);  // nothing lost: nothing happens, not even the unusable one
  EXPECT_EQ(pending.size(), 3u);
  g.FilterPendingMoves({5, 9999}, dirty, pending);
  EXPECT_EQ(pending, (std::vector<MoveRect>{fromCell0}));
  EXPECT_EQ(SetBits(dirty), (std::vector<uint32_t>{9, 20}));
}

TEST(MoveRectHistoryTest, KeepsTheNewest512AndCollectsNewestFirst) {
  MoveRectHistory h;
  h.Push(7, {});
  EXPECT_EQ(h.size(), 0u);
  EXPECT_EQ(h.maxSeq(), 0u);
  for (uint32_t seq = 1; seq <= 513; ++seq) h.Push(seq, {{uint16_t(seq), 0, 0, 0, 1, 1}});
  EXPECT_EQ(h.size(), 512u);
  EXPECT_EQ(h.entries().front().seq, 2u);
  EXPECT_EQ(h.maxSeq(), 513u);
  h.Push(100, {{1, 1, 1, 1, 1, 1}});  // an older seq does not lower maxSeq
  EXPECT_EQ(h.maxSeq(), 513u);

  std::vector<MoveRect> out;
  h.CollectSince(1000, out);
  EXPECT_TRUE(out.empty());
  // Collection looks from the newest entry and stops at the first one below the seq, even when
  // older entries lie above it.
  h.CollectSince(101, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(h.size(), 512u);
  h.CollectSince(100, out);
  ASSERT_EQ(out.size(), 1u + 414);  // the entry of seq 100, then 513 down to 100
  EXPECT_EQ(out[0].srcX, 1);
  EXPECT_EQ(out[1].srcX, 513);
  EXPECT_EQ(out.back().srcX, 100);
  EXPECT_EQ(h.entries().back().seq, 99u);
  h.CollectSince(0, out);
  EXPECT_EQ(h.size(), 0u);
}

TEST(MoveRectHistoryTest, MovesOfOneEntryKeepTheirOrder) {
  MoveRectHistory h;
  h.Push(3, {{1, 0, 0, 0, 1, 1}, {2, 0, 0, 0, 1, 1}});
  std::vector<MoveRect> out;
  h.CollectSince(3, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].srcX, 1);
  EXPECT_EQ(out[1].srcX, 2);
}

TEST(LossyCellSetTest, CountStaysInStepAndThresholdFollowsTheGrid) {
  LossyCellSet s;
  s.Reset(510);
  s.Clear(4);
  EXPECT_EQ(s.lossyCount, 0u);
  s.MarkLossy(4, 10);
  s.MarkLossy(4, 20);
  EXPECT_EQ(s.lossyCount, 1u);
  EXPECT_EQ(s.changeTimes[4], 20u);
  s.Clear(4);
  s.Clear(4);
  s.Clear(9999);
  EXPECT_EQ(s.lossyCount, 0u);

  struct Case {
    uint32_t cells, threshold;
  } cases[] = {{1, 8}, {449, 8}, {450, 9}, {499, 9}, {510, 10}, {8160, 163}};
  for (const auto& c : cases) {
    s.Reset(c.cells);
    EXPECT_EQ(s.BusyThreshold(), c.threshold) << c.cells;
  }
}

TEST(LossyCellSetTest, StampChangedStampsSetBitsWithinBothSizes) {
  LossyCellSet s;
  s.Reset(4);
  CellBitmap bits = {true, false, true, true, true, true};
  s.StampChanged(bits, 55);
  EXPECT_EQ(s.changeTimes, (std::vector<uint64_t>{55, 0, 55, 55}));
}

}  // namespace
}  // namespace quennix
