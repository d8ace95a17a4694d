#pragma once
// Ending a child process this program started: always by its own pid, never by name, and always
// reaped, so that no zombie or stray process is left behind.
#include <sys/types.h>

#include <chrono>

namespace quennix {

// SIGTERM, then SIGKILL once `grace` has passed without the child ending; waits for it either way.
// Does nothing for a pid of 0 or below.
void StopChildProcess(pid_t pid, std::chrono::milliseconds grace);

}  // namespace quennix
