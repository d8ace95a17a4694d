#pragma once
// Raises the calling thread's scheduling priority as far as the process may: the round-robin
// real-time class at its lowest priority (needs CAP_SYS_NICE), else a lower nice value, else
// nothing. Best effort; the result says what was obtained.
#include <string>

namespace quennix {

enum class ThreadPriority { kRealTime, kNice, kUnchanged };

// detail: what was set, or why nothing could be (for the caller's log line).
ThreadPriority RaiseThreadPriority(std::string& detail);

}  // namespace quennix
