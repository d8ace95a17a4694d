#pragma once
// A child process the demo starts itself and ends by its own pid, never by name.
#include <sys/types.h>

#include <string>
#include <vector>

namespace quennix::demo {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  struct Io {
    int stdoutFd = -1;   // becomes the child's standard output (-1: inherited)
    int keepFd = -1;     // stays open in the child (-1: none)
    bool quiet = false;  // standard error to /dev/null
  };
  // Runs argv[0] (searched in PATH) with the arguments.
  bool Start(const std::vector<std::string>& argv, Io io);
  // SIGTERM, then SIGKILL when it has not ended within two seconds; then reaps it.
  void Stop();
  bool Running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace quennix::demo
