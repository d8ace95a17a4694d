#include "support/local_signaling_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace quennix::test {

namespace {

const char* Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Reads the server's "listening on HOST:PORT" line; -1 when it does not come in time.
int ReadPort(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return -1;
    line.append(buffer, static_cast<size_t>(n));
  }
  const size_t colon = line.rfind(':', line.find('\n'));
  return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
}

}  // namespace

LocalSignalingServer::LocalSignalingServer(std::vector<std::string> args) {
  tls_ = std::find(args.begin(), args.end(), "--tls-cert") != args.end();
  started_ = Launch(args);
}

LocalSignalingServer::~LocalSignalingServer() { Stop(); }

// The server binds port 0 itself and names the port it got, so no other process can take it first.
bool LocalSignalingServer::Launch(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {Python(), std::string(QUENNIX_SOURCE_DIR) + "/tools/signaling-server/signaling_server.py",
                                   "--host", "127.0.0.1", "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The server ends with the test process even when the test crashes: one left behind keeps
    // the test's standard error open, and the test runner waits for that to close.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(out[1], 1);  // only the port line; the server logs on standard error
    execvp(raw[0], raw.data());
    _exit(127);
  }
  close(out[1]);
  output_ = out[0];
  if (pid_ < 0) return false;
  port_ = ReadPort(output_);
  if (port_ <= 0) {
    Stop();
    return false;
  }
  return true;
}

void LocalSignalingServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
}

std::string LocalSignalingServer::WebSocketUrl() const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string LocalSignalingServer::HttpUrl(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace quennix::test
