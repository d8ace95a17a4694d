/*
 * Checks the shared event loop from the test's own thread: the order and thread of posted tasks,
 * and the repeating and cancelling of timers.
 */
#include "rtc/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quennix::rtc {
namespace {

TEST(EventLoopTest, PostedTasksRunInOrderOnTheLoopThread) {
  auto& loop = EventLoop::Instance();
  std::vector<int> order;
  bool onLoop = true;
  for (int i = 0; i < 100; ++i) loop.Post([&, i] { order.push_back(i); onLoop = onLoop && loop.IsCurrentThread(); });
  // The empty task runs after all the posted ones, so once Invoke returns, order and onLoop can be
  // read without a lock.
  loop.Invoke([] {});
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(onLoop);
  EXPECT_FALSE(loop.IsCurrentThread());
}

TEST(EventLoopTest, TimersRepeatUntilFalseAndCanBeCancelled) {
  auto& loop = EventLoop::Instance();
  std::atomic<int> count{0};
  // Returns true at 1 and 2 and false at 3, which ends the timer.
  loop.AddTimer(1, [&] { return ++count < 3; });
  std::atomic<bool> fired{false};
  const uint32_t cancelled = loop.AddTimer(200, [&] { fired = true; return false; });
  loop.CancelTimer(cancelled);
  // Sleeps past the 200 ms at which the cancelled timer would have fired.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count.load(), 3);
  EXPECT_FALSE(fired.load());
}

}  // namespace
}  // namespace quennix::rtc
