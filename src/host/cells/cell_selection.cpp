// Which cells go first: PickCells for dirty cells, PickRefineCells for settled lossy ones.
#include "host/cells/cell_selection.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "host/cells/cell_grid.h"
#include "host/cells/dirty_wait.h"
#include "host/cells/lossy_cell_set.h"

namespace quennix {
namespace {

constexpr int kPointerReach = 3;  // cells each way: a 7 x 7 block around the pointer

bool Inside(const ViewCellRect& v, uint32_t c, uint32_t r) { return v.x0 <= c && c <= v.x1 && v.y0 <= r && r <= v.y1; }

}  // namespace

// The pixel ends are summed in 64 bits so that a huge hint is clipped instead of wrapping, and 1
// is subtracted to make the last cell inclusive: x = 100 with w = 200 ends at 300 and covers
// columns 1 to 4.
ViewCellRect BuildViewCellRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t gridCols, uint32_t width,
                               uint32_t height) {
  if (gridCols == 0 || w == 0 || h == 0 || x >= width || y >= height) return {};
  const uint64_t right = std::min<uint64_t>(width, uint64_t(x) + w);
  const uint64_t bottom = std::min<uint64_t>(height, uint64_t(y) + h);
  return {gridCols, x >> 6, y >> 6, uint32_t((right - 1) >> 6), uint32_t((bottom - 1) >> 6)};
}

// Puts each dirty cell into exactly one of four lists, tested in the order overdue, near, view,
// rest, then copies the lists out until limit ids are taken. No id can therefore appear twice.
void CellGrid::PickCells(const CellBitmap& dirty, uint32_t limit, int32_t pointerX, int32_t pointerY,
                         std::vector<uint32_t>& out, const ViewCellRect* view, const DirtyWait* wait,
                         uint64_t nowUs) const {
  out.clear();
  if (cols == 0) return;
  const bool pointer = pointerX >= 0 && pointerY >= 0;
  const int pc = pointerX / 64, pr = pointerY / 64;
  const bool useView = view != nullptr && view->cols != 0 && view->cols == cols;
  std::vector<std::pair<uint64_t, uint32_t>> overdueList;  // {dirty since, id}
  std::vector<std::pair<uint32_t, uint32_t>> nearList;  // {distance, id}
  // These two need no sort: the scan below runs by increasing id.
  std::vector<uint32_t> viewList, restList;
  const size_t n = std::min<size_t>(CellCount(), dirty.size());
  for (uint32_t i = 0; i < n; ++i) {
    if (!dirty[i]) continue;
    const uint32_t c = i % cols, r = i / cols;
    const int dc = int(c) - pc, dr = int(r) - pr;
    if (wait != nullptr && wait->Overdue(i, nowUs)) {
      overdueList.push_back({wait->Since(i), i});
    } else if (pointer && std::abs(dc) <= kPointerReach && std::abs(dr) <= kPointerReach) {
      // The squared distance in cells is enough for ordering: two columns and one row away gives
      // 5, a corner of the block 18. Equal distances fall back to the lower id.
      nearList.push_back({uint32_t(dc * dc + dr * dr), i});
    } else if (useView && Inside(*view, c, r)) {
      viewList.push_back(i);
    } else {
      restList.push_back(i);
    }
  }
  std::sort(overdueList.begin(), overdueList.end());
  for (const auto& e : overdueList) {
    if (out.size() >= limit) return;
    out.push_back(e.second);
  }
  std::sort(nearList.begin(), nearList.end());
  for (const auto& e : nearList) {
    if (out.size() >= limit) return;
    out.push_back(e.second);
  }
  for (const auto* list : {&viewList, &restList})
    for (uint32_t id : *list) {
      if (out.size() >= limit) return;
      out.push_back(id);
    }
}

// Collects every candidate with a sort key, counts recent changes over the whole grid on the way,
// and only then decides whether to defer or to sort and cut to limit.
void LossyCellSet::PickRefineCells(uint64_t now, uint32_t settleMs, bool deferWhenBusy, const CellBitmap& dirty,
                                   uint32_t limit, std::vector<uint32_t>& out, const CellGrid* grid, int32_t pointerX,
                                   int32_t pointerY, const ViewCellRect* view) const {
  out.clear();
  if (lossyCount == 0 || limit == 0) return;
  const uint64_t settle = uint64_t(settleMs) * 1000;
  const bool pointer = grid != nullptr && grid->cols != 0 && pointerX >= 0 && pointerY >= 0;
  const int pc = pointer ? pointerX >> 6 : 0, pr = pointer ? pointerY / 64 : 0;
  const bool useView = view != nullptr && view->cols != 0 && (grid == nullptr || view->cols == grid->cols);

  struct Candidate {
    int32_t priority;
    uint64_t time;
    uint32_t id;
  };
  std::vector<Candidate> candidates;
  uint32_t recent = 0;
  for (uint32_t i = 0; i < lossy.size(); ++i) {
    const uint64_t t = i < changeTimes.size() ? changeTimes[i] : 0;
    // In microseconds: with settleMs 300, a cell changed 299 ms ago is still recent and one
    // changed 300 ms ago is settled.
    const bool recentlyChanged = now - t < settle;
    // Counted before the lossy test below, so lossless cells add to the busy count too. A time of
    // 0 means never changed and must not count, even while now is still smaller than settle.
    if (recentlyChanged && t != 0) ++recent;
    const bool isDirty = i < dirty.size() && dirty[i];
    if (!lossy[i] || recentlyChanged || isDirty) continue;
    // One number keeps the three groups apart in a single sort: cells near the pointer get 0 to
    // 18, cells in the view 0x3fffffff, the rest this value. A near cell overrides its view
    // priority.
    int32_t priority = 0x40000000;
    if (useView && Inside(*view, i % view->cols, i / view->cols)) priority = 0x3fffffff;
    if (pointer) {
      const int dc = int(i % grid->cols) - pc, dr = int(i / grid->cols) - pr;
      if (std::abs(dc) <= kPointerReach && std::abs(dr) <= kPointerReach) priority = dc * dc + dr * dr;
    }
    candidates.push_back({priority, t, i});
  }
  if (deferWhenBusy && recent > BusyThreshold()) return;  // the desktop is busy: refinement waits
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.priority, a.time, a.id) < std::tie(b.priority, b.time, b.id);
  });
  for (size_t k = 0; k < candidates.size() && out.size() < limit; ++k) out.push_back(candidates[k].id);
}

}  // namespace quennix
