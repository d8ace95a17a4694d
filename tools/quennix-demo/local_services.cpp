/*
 * Launches two helper processes and learns from each, over a pipe, the one value it picked itself:
 * a port or a display number. Each Start gives the child the write end, then blocks for a single
 * line. If no usable value arrives, the child is stopped and the result is false.
 */
#include "local_services.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace quennix::demo {

// The time left is recomputed for every byte, so a slow writer cannot stretch the total wait. End
// of file or an error in mid-line discards the partial text.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
    char c = 0;
    if (read(fd, &c, 1) != 1) return "";
    if (c == '\n') return line;
    line += c;
  }
}

bool LocalSignalingServer::Start(const std::string& script, const std::string& iceServersJson) {
  int out[2];
  if (pipe(out) != 0) return false;
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // Port 0: the server binds a free port itself and names it, so nothing can take it in between.
  const bool started = process_.Start(
      {python, script, "--host", "127.0.0.1", "--port", "0", "--ice-servers", iceServersJson},
      ChildProcess::Io{out[1], -1, true});
  // With this copy still open, a child that dies early would cause no end of file, and ReadLine
  // would wait the full 20 seconds.
  close(out[1]);
  const std::string line = started ? ReadLine(out[0], 20000) : "";
  close(out[0]);
  const size_t colon = line.rfind(':');
  // A line ending in ":4567/" gives 4567, since atoi stops at the slash; text without digits gives
  // 0 and fails below.
  port_ = colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
  if (port_ <= 0) Stop();
  return port_ > 0;
}

bool VirtualDisplay::Start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Xvfb writes the display number it chose once it accepts connections.
  const bool started = process_.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                       "-nolisten", "tcp", "-noreset"},
                                      ChildProcess::Io{-1, fds[1], true});
  close(fds[1]);
  const std::string number = started ? ReadLine(fds[0], 10000) : "";
  close(fds[0]);
  if (number.empty()) {
    Stop();
    return false;
  }
  name_ = ":" + number;
  return true;
}

}  // namespace quennix::demo
