/*
 * Splits an index range into one contiguous piece per worker and blocks until the pieces are done,
 * which keeps the captured reference to body valid.
 */
#include "host/parallel_for.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace quennix {

void ParallelFor(uint32_t workers, size_t count, const std::function<void(uint32_t, size_t, size_t)>& body) {
  if (workers <= 1) {
    body(0, 0, count);
    return;
  }
  const size_t chunk = (count + workers - 1) / workers;
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (uint32_t i = 1; i < workers; ++i) {
    // With 5 items and 4 workers the chunk is 2 and worker 3 gets the empty range 5..5, so body
    // must accept first == end.
    const size_t first = std::min(chunk * i, count), end = std::min(chunk * i + chunk, count);
    threads.emplace_back([&body, i, first, end] { body(i, first, end); });
  }
  body(0, 0, std::min(chunk, count));
  for (std::thread& t : threads) t.join();
}

}  // namespace quennix
