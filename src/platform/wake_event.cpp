/*
 * Wraps a non-blocking eventfd whose counter collects wake-ups until they are drained.
 */
#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace quennix {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::Notify() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);  // a full counter is awake anyway
}

bool WakeEvent::Drain() {
  if (fd_ < 0) return false;
  uint64_t count = 0;
  // The read takes the whole counter and resets it, so several notifications give one true; at
  // zero it fails at once.
  return read(fd_, &count, sizeof count) == sizeof count;
}

}  // namespace quennix
