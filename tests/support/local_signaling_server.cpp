#include "support/local_signaling_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/net_helpers.h"

namespace quennix::test {

namespace {

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

const char* Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

}  // namespace

LocalSignalingServer::LocalSignalingServer(std::vector<std::string> args) {
  tls_ = std::find(args.begin(), args.end(), "--tls-cert") != args.end();
  // The port was free a moment ago; another process may take it first, so try a few.
  for (int attempt = 0; attempt < 3 && !started_; ++attempt) started_ = Launch(args);
}

LocalSignalingServer::~LocalSignalingServer() { Stop(); }

bool LocalSignalingServer::Launch(const std::vector<std::string>& args) {
  port_ = FreeLoopbackPort();
  if (port_ <= 0) return false;
  std::vector<std::string> argv = {Python(), std::string(QUENNIX_SOURCE_DIR) + "/tools/signaling-server/signaling_server.py",
                                   "--host", "127.0.0.1", "--port", std::to_string(port_)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(2, 1);  // keep the test's own standard output for its log lines
    execvp(raw[0], raw.data());
    _exit(127);
  }
  if (pid_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  Stop();
  return false;
}

void LocalSignalingServer::Stop() {
  if (pid_ <= 0) return;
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

std::string LocalSignalingServer::WebSocketUrl() const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string LocalSignalingServer::HttpUrl(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace quennix::test
