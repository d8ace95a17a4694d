/*
 * Tries the real-time class first and a lower nice value second, keeping the first error so that
 * the detail text can explain both refusals.
 */
#include "platform/thread_priority.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace quennix {
namespace {
constexpr int kNiceStep = -5;
}

ThreadPriority RaiseThreadPriority(std::string& detail) {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  // Pthread functions return the error number instead of setting errno, so rr stays valid for the
  // messages below.
  const int rr = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
  if (rr == 0) {
    detail = "SCHED_RR priority " + std::to_string(param.sched_priority);
    return ThreadPriority::kRealTime;
  }
  // Linux keeps a nice value per thread: PRIO_PROCESS with the thread id changes only this one.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  // -1 is a valid nice value as well as getpriority's error result; only a cleared errno tells
  // them apart.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && setpriority(PRIO_PROCESS, tid, current + kNiceStep) == 0) {
    detail = "SCHED_RR refused (" + std::string(strerror(rr)) + "), nice " + std::to_string(current + kNiceStep);
    return ThreadPriority::kNice;
  }
  detail = "SCHED_RR refused (" + std::string(strerror(rr)) + "), lower nice value refused (" +
           std::string(strerror(errno)) + ")";
  return ThreadPriority::kUnchanged;
}

}  // namespace quennix
