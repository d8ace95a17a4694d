#pragma once
// When canvas dumps are taken: fixed offsets into the second half of a repeating six-second cycle,
// so that dumps taken on two machines at the same moments can be compared.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quennix {

struct CanvasDumpSchedule {
  static constexpr uint64_t kCycleMs = 6000;
  static constexpr uint64_t kHalfMs = 3000;

  std::vector<uint32_t> offsets;  // ascending, ms from the start of the second half
  uint64_t cycleStart = 0;
  uint64_t nextIndex = 0;

  static CanvasDumpSchedule Host();
  static CanvasDumpSchedule Viewer();

  // True when a scheduled moment has passed since the last dump of this cycle. A late call yields
  // one dump and skips the missed moments.
  bool Advance(uint64_t tMs);
};

// name + "_" + cycle + "_" + offset + ".raw"; both numbers 0 in the first half of a cycle.
std::string CanvasDumpFileName(std::string_view name, uint64_t tMs);

}  // namespace quennix
