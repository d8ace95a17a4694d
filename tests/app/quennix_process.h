#pragma once
// One real `quennix` process for the two-process tests: started in a folder of its own (its log
// and data folder live there) with the display and environment the test gives, its console output
// kept in a file, ended by its pid.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/net_helpers.h"

namespace quennix::test {

struct QuennixOptions {
  std::string display;       // "" leaves DISPLAY unset
  std::string signalingUrl;  // QUENNIX_SIGNALING_URL; "" leaves it unset
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // further variables
};

class QuennixProcess {
 public:
  explicit QuennixProcess(QuennixOptions options);
  ~QuennixProcess();
  QuennixProcess(const QuennixProcess&) = delete;
  QuennixProcess& operator=(const QuennixProcess&) = delete;

  // Waits until the console output holds text at least `count` times.
  bool WaitForOutput(const std::string& text, size_t count = 1,
                     std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
  size_t CountOutput(const std::string& text) const;
  std::string Output() const;
  // SIGTERM and the exit code (-1 when it did not end by itself in time).
  int Terminate();
  // Freezes the process (SIGSTOP) or lets it run on (SIGCONT), as a machine that hangs would.
  void Freeze();
  void Thaw();
  // The exit code once it ends by itself, or -1.
  int Wait(std::chrono::milliseconds bound = std::chrono::seconds(30));
  const std::string& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string outputPath_;
  pid_t pid_ = -1;
  bool frozen_ = false;
};

}  // namespace quennix::test
