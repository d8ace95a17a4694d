#include "host/cells/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace quennix {
namespace {

TEST(WorkerPoolTest, EveryItemRunsOnceOnReusedThreads) {
  struct Case {
    uint32_t helpers, workers;
    size_t count;
  };
  const Case cases[] = {{5, 6, 1000}, {5, 3, 10}, {5, 6, 4}, {2, 8, 9}, {0, 4, 7}, {3, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.helpers << " helpers, " << c.workers << " workers, " << c.count << " items");
    WorkerPool pool(c.helpers);
    std::set<std::thread::id> threads;
    std::mutex mutex;
    for (int round = 0; round < 50; ++round) {
      std::vector<std::atomic<int>> seen(c.count);
      pool.For(c.workers, c.count, [&](uint32_t worker, size_t first, size_t end) {
        EXPECT_LE(worker, c.helpers);
        for (size_t i = first; i < end; ++i) seen[i].fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
      for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
    }
    // 50 rounds ran on the caller and at most the pool's own helpers: no thread per call.
    EXPECT_LE(threads.size(), size_t{c.helpers} + 1);
  }
}

TEST(WorkerPoolTest, AnExceptionInAHelperReachesTheCaller) {
  WorkerPool pool(3);
  EXPECT_THROW(pool.For(4, 40,
                        [](uint32_t worker, size_t, size_t) {
                          if (worker == 2) throw std::runtime_error("range failed");
                        }),
               std::runtime_error);
  std::atomic<size_t> items{0};
  pool.For(4, 40, [&](uint32_t, size_t first, size_t end) { items += end - first; });
  EXPECT_EQ(items.load(), 40u);  // the pool still works
}

}  // namespace
}  // namespace quennix
