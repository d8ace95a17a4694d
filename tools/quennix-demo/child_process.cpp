#include "child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "platform/child_process_stop.h"

namespace quennix::demo {

bool ChildProcess::Start(const std::vector<std::string>& argv, Io io) {
  if (argv.empty() || pid_ > 0) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // A process group of its own: Ctrl+C in the terminal reaches the demo only, which then ends
    // its children in order.
    setpgid(0, 0);
    if (io.stdoutFd >= 0) dup2(io.stdoutFd, 1);
    if (io.quiet) {
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
    }
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != io.keepFd) close(fd);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  return true;
}

void ChildProcess::Stop() {
  StopChildProcess(pid_, std::chrono::seconds(2));
  pid_ = -1;
}

}  // namespace quennix::demo
