/*
 * Reads /proc/meminfo entry by entry, dropping the rest of each line, until MemAvailable turns up,
 * whose KiB count becomes bytes.
 */
#include "platform/memory_info.h"

#include <fstream>
#include <string>

namespace quennix {

uint64_t AvailableMemoryBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

}  // namespace quennix
