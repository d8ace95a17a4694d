#pragma once
#include <cstdint>

namespace quennix {

// Monotonic microseconds of the steady clock; unrelated to wall time, never goes backwards.
uint64_t NowMicros();

}  // namespace quennix
