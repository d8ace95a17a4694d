#pragma once
// How long the render thread may sleep before the next scheduled canvas dump.
#include <cstdint>

#include "core/dump/canvas_dump_schedule.h"

namespace quennix {

// Milliseconds from t (steady clock) to the next moment of the schedule; 0 when one is due now.
uint64_t MillisUntilNextDump(const CanvasDumpSchedule& schedule, uint64_t tMs);

}  // namespace quennix
