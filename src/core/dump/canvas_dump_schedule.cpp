#include "core/dump/canvas_dump_schedule.h"

namespace quennix {

CanvasDumpSchedule CanvasDumpSchedule::Host() { return CanvasDumpSchedule{{1000}}; }

CanvasDumpSchedule CanvasDumpSchedule::Viewer() {
  return CanvasDumpSchedule{{100, 200, 300, 400, 500, 700, 1000, 1500, 2000, 2500, 2900}};
}

bool CanvasDumpSchedule::Advance(uint64_t tMs) {
  const uint64_t inCycle = tMs % kCycleMs;
  if (inCycle < kHalfMs) return false;
  const uint64_t cycle = tMs - inCycle + kHalfMs;
  if (cycle != cycleStart) {
    cycleStart = cycle;
    nextIndex = 0;
  }
  if (nextIndex >= offsets.size()) return false;
  const uint64_t position = inCycle - kHalfMs;
  uint64_t i = nextIndex;
  while (i < offsets.size() && offsets[i] <= position) ++i;
  if (i == nextIndex) return false;
  nextIndex = i;
  return true;
}

std::string CanvasDumpFileName(std::string_view name, uint64_t tMs) {
  const uint64_t inCycle = tMs % CanvasDumpSchedule::kCycleMs;
  uint64_t cycle = 0, offset = 0;
  if (inCycle >= CanvasDumpSchedule::kHalfMs) {
    cycle = tMs - inCycle + CanvasDumpSchedule::kHalfMs;
    offset = inCycle - CanvasDumpSchedule::kHalfMs;
  }
  return std::string(name) + "_" + std::to_string(cycle) + "_" + std::to_string(offset) + ".raw";
}

}  // namespace quennix
