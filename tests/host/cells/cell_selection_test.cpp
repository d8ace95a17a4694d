#include "host/cells/cell_selection.h"

#include <gtest/gtest.h>

#include <numeric>

#include "host/cells/cell_grid.h"
#include "host/cells/lossy_cell_set.h"

namespace quennix {
namespace {

CellGrid Grid1080() {
  CellGrid g;
  g.Setup(1920, 1080);  // 30 x 17
  return g;
}

std::vector<uint32_t> First(const std::vector<uint32_t>& v, size_t n) {
  return std::vector<uint32_t>(v.begin(), v.begin() + std::min(n, v.size()));
}

TEST(CellSelectionTest, BuildViewCellRect) {
  struct Case {
    uint32_t x, y, w, h, cols;
    ViewCellRect want;
  } cases[] = {
      {0, 0, 1920, 1080, 30, {30, 0, 0, 29, 16}},
      {100, 70, 64, 64, 30, {30, 1, 1, 2, 2}},
      {1900, 1000, 4000000000u, 4000000000u, 30, {30, 29, 15, 29, 16}},  // sums in 64 bits, clipped
      {0, 0, 0, 10, 30, {}},
      {0, 0, 10, 0, 30, {}},
      {1920, 0, 10, 10, 30, {}},
      {0, 1080, 10, 10, 30, {}},
      {0, 0, 10, 10, 0, {}},
  };
  for (const auto& c : cases) {
    const ViewCellRect r = BuildViewCellRect(c.x, c.y, c.w, c.h, c.cols, 1920, 1080);
    EXPECT_EQ(std::vector<uint32_t>({r.cols, r.x0, r.y0, r.x1, r.y1}),
              std::vector<uint32_t>({c.want.cols, c.want.x0, c.want.y0, c.want.x1, c.want.y1}))
        << c.x << "," << c.y;
  }
}

TEST(CellSelectionTest, PickCellsOrder) {
  const CellGrid g = Grid1080();
  CellBitmap all(510, true);
  std::vector<uint32_t> out;

  g.PickCells(all, 1000, -1, -1, out);  // no pointer, no view: increasing ids
  std::vector<uint32_t> ids(510);
  std::iota(ids.begin(), ids.end(), 0u);
  EXPECT_EQ(out, ids);

  g.PickCells(all, 1000, 100, 100, out);
  EXPECT_EQ(First(out, 9), (std::vector<uint32_t>{31, 1, 30, 32, 61, 0, 2, 60, 62}));
  EXPECT_EQ(out.size(), 510u);
  // Cell 5 (column 5, row 0) lies outside the 7 x 7 block: it comes after all near cells
  // (the 5 x 5 left after clipping the block at the top and left edges).
  EXPECT_EQ(std::find(out.begin(), out.end(), 5u) - out.begin(), 25);

  const ViewCellRect view{30, 10, 10, 11, 10};  // cells 310 and 311
  g.PickCells(all, 1000, 100, 100, out, &view);
  EXPECT_EQ(out[25], 310u);
  EXPECT_EQ(out[26], 311u);
  EXPECT_EQ(out[27], 5u);

  const ViewCellRect nearAndView{30, 0, 0, 1, 1};  // near the pointer wins
  g.PickCells(all, 1000, 100, 100, out, &nearAndView);
  EXPECT_EQ(First(out, 2), (std::vector<uint32_t>{31, 1}));

  const ViewCellRect otherGrid{29, 10, 10, 11, 10};  // built before a size change: ignored
  g.PickCells(all, 1000, -1, -1, out, &otherGrid);
  EXPECT_EQ(out, ids);
}

TEST(CellSelectionTest, PickCellsLimitsAndEmptyCases) {
  const CellGrid g = Grid1080();
  CellBitmap some(510, false);
  some[3] = some[400] = some[509] = true;
  std::vector<uint32_t> out = {99};
  g.PickCells(some, 0, -1, -1, out);
  EXPECT_TRUE(out.empty());
  g.PickCells(some, 2, -1, -1, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{3, 400}));
  g.PickCells(some, 100, -1, -1, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{3, 400, 509}));
  g.PickCells(some, 100, 1919, 1079, out);  // near the pointer first
  EXPECT_EQ(out, (std::vector<uint32_t>{509, 3, 400}));
  CellBitmap shortBitmap(10, true);
  g.PickCells(shortBitmap, 100, -1, -1, out);
  EXPECT_EQ(out.size(), 10u);
  CellGrid empty;
  empty.Setup(0, 0);
  empty.PickCells(some, 100, -1, -1, out);
  EXPECT_TRUE(out.empty());
}

struct RefineRig {
  RefineRig() {
    grid = Grid1080();
    set.Reset(510);
    dirty.assign(510, false);
  }
  CellGrid grid;
  LossyCellSet set;
  CellBitmap dirty;
  std::vector<uint32_t> Pick(uint64_t now, uint32_t settleMs, bool defer, uint32_t limit = 100,
                             const CellGrid* g = nullptr, int32_t px = -1, int32_t py = -1,
                             const ViewCellRect* view = nullptr) {
    std::vector<uint32_t> out = {12345};
    set.PickRefineCells(now, settleMs, defer, dirty, limit, out, g, px, py, view);
    return out;
  }
};

constexpr uint64_t kNow = 10'000'000;

TEST(CellSelectionTest, RefineCandidates) {
  struct Case {
    const char* name;
    uint64_t stampedAgoUs;
    uint32_t settleMs;
    bool dirty;
    bool picked;
  } cases[] = {
      {"stamped 200 ms ago, settle 300 ms", 200000, 300, false, false},
      {"stamped 200 ms ago, settle 100 ms", 200000, 100, false, true},
      {"exactly settled", 300000, 300, false, true},
      {"settle 0", 0, 0, false, true},
      {"dirty as well", 1000000, 100, true, false},
  };
  for (const auto& c : cases) {
    RefineRig r;
    r.set.MarkLossy(7, kNow - c.stampedAgoUs);
    r.dirty[7] = c.dirty;
    EXPECT_EQ(r.Pick(kNow, c.settleMs, false), c.picked ? std::vector<uint32_t>{7} : std::vector<uint32_t>{})
        << c.name;
  }
  RefineRig r;
  EXPECT_TRUE(r.Pick(kNow, 0, false).empty());  // nothing lossy
  r.set.MarkLossy(7, 1);
  EXPECT_TRUE(r.Pick(kNow, 0, false, 0).empty());  // limit 0
}

TEST(CellSelectionTest, RefineDefersWhileBusy) {
  struct Case {
    uint32_t recentlyChanged;
    bool defer;
    bool picked;
  } cases[] = {{10, true, true}, {11, true, false}, {11, false, true}};
  for (const auto& c : cases) {
    RefineRig r;
    r.set.MarkLossy(500, 1);
    for (uint32_t i = 0; i < c.recentlyChanged; ++i) r.set.changeTimes[i] = kNow - 1000;
    EXPECT_EQ(r.Pick(kNow, 100, c.defer).size(), c.picked ? 1u : 0u) << c.recentlyChanged << c.defer;
  }
}

TEST(CellSelectionTest, RefineOrder) {
  RefineRig r;
  r.set.MarkLossy(200, 50);  // equal priority: the older change first
  r.set.MarkLossy(100, 60);
  r.set.MarkLossy(150, 60);  // equal times: the lower id first
  r.set.MarkLossy(311, 90);  // inside the view
  r.set.MarkLossy(32, 95);   // one cell from the pointer at (100, 100)
  r.set.MarkLossy(31, 99);   // under the pointer
  const ViewCellRect view{30, 10, 10, 11, 10};
  EXPECT_EQ(r.Pick(kNow, 0, false, 100, &r.grid, 100, 100, &view),
            (std::vector<uint32_t>{31, 32, 311, 200, 100, 150}));
  // Without a grid the pointer block is gone, the view still ranks first.
  EXPECT_EQ(r.Pick(kNow, 0, false, 100, nullptr, 100, 100, &view),
            (std::vector<uint32_t>{311, 200, 100, 150, 32, 31}));
  // A view of another grid size is ignored.
  const ViewCellRect otherGrid{29, 10, 10, 11, 10};
  EXPECT_EQ(r.Pick(kNow, 0, false, 3, &r.grid, -1, -1, &otherGrid), (std::vector<uint32_t>{200, 100, 150}));
}

}  // namespace
}  // namespace quennix
