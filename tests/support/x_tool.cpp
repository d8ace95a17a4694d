#include "support/x_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/child_process_stop.h"

namespace quennix::test {

namespace {

// The child: DISPLAY set, stdin from /dev/null, stdout to outFd (or /dev/null), ends with the test.
pid_t SpawnOnDisplay(const std::string& display, const std::vector<std::string>& args, int outFd, int closeFd) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  if (closeFd >= 0) close(closeFd);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(outFd >= 0 ? outFd : devnull, 1);
  if (outFd < 0) dup2(devnull, 2);
  if (display.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", display.c_str(), 1);
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

XToolProcess::XToolProcess(const std::string& display, const std::vector<std::string>& args) {
  if (!args.empty()) pid_ = SpawnOnDisplay(display, args, -1, -1);
}

XToolProcess::~XToolProcess() { StopChildProcess(pid_, std::chrono::seconds(2)); }

XToolResult RunXTool(const std::string& display, const std::vector<std::string>& args,
                     const std::function<void()>& whileWaiting, std::chrono::milliseconds timeout) {
  XToolResult result;
  int fds[2];
  if (args.empty() || pipe(fds) != 0) return result;
  const pid_t pid = SpawnOnDisplay(display, args, fds[1], fds[0]);
  // While the parent held this write end, read would never report the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = true;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (open) {
      pollfd pfd{fds[0], POLLIN, 0};
      // The short wait lets whileWaiting run about every 5 ms even when the tool prints nothing.
      if (poll(&pfd, 1, 5) > 0) {
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) result.out.append(buf, static_cast<size_t>(n));
        if (n <= 0) open = false;
      }
    } else {
      usleep(2000);
    }
    if (whileWaiting) whileWaiting();
    // The exit status is collected only after the output has ended, so nothing the tool wrote is
    // lost.
    if (!open && waitpid(pid, &status, WNOHANG) == pid) {
      close(fds[0]);
      // A tool killed by a signal has no exit code and gives -1.
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
  }
  // Time is up: exitCode is still -1, but the output read so far is returned.
  close(fds[0]);
  StopChildProcess(pid, std::chrono::seconds(1));
  return result;
}

std::string RunXToolUntilOutput(const std::string& display, const std::vector<std::string>& args,
                                std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::string out = RunXTool(display, args).out;
    if (!out.empty() || std::chrono::steady_clock::now() >= deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::string TestOutputDir(const std::string& subfolder) {
  const std::filesystem::path dir = std::filesystem::path(QUENNIX_BINARY_DIR) / "test-output" / subfolder;
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace quennix::test
