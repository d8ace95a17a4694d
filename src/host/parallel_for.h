#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quennix {

// Runs body(worker, first, end) over contiguous ranges of ceil(count / workers) items: worker 0 on
// the calling thread, the others on short-lived threads, all joined before it returns.
void ParallelFor(uint32_t workers, size_t count, const std::function<void(uint32_t, size_t, size_t)>& body);

}  // namespace quennix
