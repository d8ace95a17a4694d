#pragma once
// A helper process the test starts, talks to by lines on its stdin and stdout, and ends by pid.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quennix::rtc::test {

class ChildProcess {
 public:
  // argv[0] is the program; stderr is inherited.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();  // SIGTERM, then SIGKILL after a second, and reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  void WriteLine(const std::string& line);
  // The next line, or nothing when none came in time or the process ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits for the process to end by itself; its exit status, or -1.
  int Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // our end of its stdin
  int out_ = -1;  // our end of its stdout
  std::string buffer_;
};

}  // namespace quennix::rtc::test
