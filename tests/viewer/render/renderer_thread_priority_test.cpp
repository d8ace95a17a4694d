// The render thread asks for a higher scheduling priority than the rest of the process, so that a
// busy machine does not hold back its presents.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/log_capture.h"
// Last: it brings Xlib's macros.
#include "render_test_display.h"

namespace quennix::test {
namespace {

// Threads of this process, other than the caller, that run real-time or at a lower nice value.
int RaisedThreads() {
  const auto self = static_cast<int>(syscall(SYS_gettid));
  const int ownNice = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
  int raised = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* e = readdir(tasks)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0 || tid == self) continue;
    const int policy = sched_getscheduler(tid);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    raised += policy == SCHED_RR || policy == SCHED_FIFO || (errno == 0 && nice < ownNice);
  }
  closedir(tasks);
  return raised;
}

TEST_F(RendererWindowTest, RenderThreadRaisesItsPriorityOrSaysWhyNot) {
  ASSERT_EQ(RaisedThreads(), 0) << "nothing raised before the renderer starts";
  LogCapture log;
  StartRenderer(64, 32);
  const bool raised = log.Count("Render thread priority raised: ") == 1;
  const bool refused = log.Count("Render thread priority not raised: ") == 1;
  ASSERT_TRUE(raised || refused) << "one line tells what the render thread got";
  if (raised) {
    EXPECT_EQ(RaisedThreads(), 1) << "the render thread alone";
  }
  StopRenderer();
  EXPECT_EQ(RaisedThreads(), 0);
}

}  // namespace
}  // namespace quennix::test
