/*
 * Starts an Xvfb child and learns its display number through a pipe: the child inherits the write
 * end named in -displayfd, and the constructor reads from the other end up to a newline. If the
 * pipe, fork or exec fails, name_ stays empty and ok() is false. The destructor passes the pid to
 * StopChildProcess.
 */
#include "support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/child_process_stop.h"

namespace quennix::test {

XvfbDisplay::XvfbDisplay(int width, int height, std::vector<std::string> extraArgs) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset", "+extension", "RANDR"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Ends with the test process, crashed or not, so no stray X server is left running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // With the parent's copy closed, a child that exits early gives end of file instead of a ten
  // second wait.
  close(fds[1]);
  // Xvfb writes the display number it chose once it accepts connections.
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  while (poll(&pfd, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() { StopChildProcess(pid_, std::chrono::seconds(2)); }

}  // namespace quennix::test
