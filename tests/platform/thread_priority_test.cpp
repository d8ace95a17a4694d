/*
 * Raises the priority of a short-lived thread and compares the reported outcome with the policy
 * and nice value read back from the system, then confirms that the thread which started it kept
 * its own.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace quennix {
namespace {

// On Linux the nice value belongs to the thread, so the thread id is passed; the process id would
// give the main thread's value.
int OwnNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

// Whatever the process may do here, the result names what the thread really got, and only the
// calling thread changes.
TEST(ThreadPriorityTest, ResultMatchesTheThreadsScheduling) {
  const int callerPolicy = sched_getscheduler(0), callerNice = OwnNice();
  std::thread([&] {
    const int niceBefore = OwnNice();
    std::string detail;
    const ThreadPriority got = RaiseThreadPriority(detail);
    EXPECT_FALSE(detail.empty());
    int policy = 0;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    switch (got) {
      case ThreadPriority::kRealTime:
        EXPECT_EQ(policy, SCHED_RR) << detail;
        break;
      case ThreadPriority::kNice:
        // A lower nice value means a higher priority.
        EXPECT_LT(OwnNice(), niceBefore) << detail;
        break;
      case ThreadPriority::kUnchanged:
        EXPECT_EQ(OwnNice(), niceBefore) << detail;
        EXPECT_NE(policy, SCHED_RR) << detail;
        break;
    }
  }).join();
  EXPECT_EQ(sched_getscheduler(0), callerPolicy);
  EXPECT_EQ(OwnNice(), callerNice);
}

}  // namespace
}  // namespace quennix
