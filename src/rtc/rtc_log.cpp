/*
 * Passes messages to one process-wide sink and drops those below a minimum severity. The minimum
 * is atomic, so a filtered message takes no lock; the mutex guards the sink pointer.
 */
#include "rtc/rtc_log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace quennix::rtc {
namespace {

std::mutex g_mutex;
std::shared_ptr<LogCallback> g_callback;
std::atomic<int> g_minimum{static_cast<int>(LogSeverity::Warning)};

}  // namespace

void SetLogCallback(LogCallback callback, LogSeverity minimum) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_callback = callback ? std::make_shared<LogCallback>(std::move(callback)) : nullptr;
  g_minimum = static_cast<int>(minimum);
}

void SetLogMinimum(LogSeverity minimum) { g_minimum = static_cast<int>(minimum); }

bool HasLogCallback() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_callback != nullptr;
}

void RtcLog(LogSeverity severity, const std::string& message) {
  if (static_cast<int>(severity) < g_minimum.load(std::memory_order_relaxed)) return;
  std::shared_ptr<LogCallback> callback;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // With its own reference the sink runs outside the lock, so it may log or be replaced
    // meanwhile.
    callback = g_callback;
  }
  if (callback) (*callback)(severity, message);
}

}  // namespace quennix::rtc
