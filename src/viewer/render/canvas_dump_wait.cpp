/*
 * Finds the wait from the schedule's offsets, which count from the middle of a cycle; without
 * offsets it is one whole cycle.
 */
#include "viewer/render/canvas_dump_wait.h"

namespace quennix {

uint64_t MillisUntilNextDump(const CanvasDumpSchedule& schedule, uint64_t tMs) {
  constexpr uint64_t kCycle = CanvasDumpSchedule::kCycleMs, kHalf = CanvasDumpSchedule::kHalfMs;
  const std::vector<uint32_t>& o = schedule.offsets;
  if (o.empty()) return kCycle;
  const uint64_t cycle = tMs - tMs % kCycle;
  const uint64_t position = tMs % kCycle;
  if (position < kHalf) return cycle + kHalf + o[0] - tMs;
  // nextIndex counts only for the half cycle it belongs to; otherwise the first offset is next.
  const uint64_t i = schedule.cycleStart == cycle + kHalf ? schedule.nextIndex : 0;
  if (i >= o.size()) return cycle + kCycle + kHalf + o[0] - tMs;
  return o[i] > position - kHalf ? o[i] - (position - kHalf) : 0;
}

}  // namespace quennix
