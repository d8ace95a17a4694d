#pragma once
// How much memory this computer can still give a process.
#include <cstdint>

namespace quennix {

// The kernel's estimate of memory available without swapping (MemAvailable); 0 when unknown.
uint64_t AvailableMemoryBytes();

}  // namespace quennix
