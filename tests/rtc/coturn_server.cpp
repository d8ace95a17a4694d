#include "coturn_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quennix::rtc::test {
namespace {

// Binding to port 0 lets the kernel choose a free port, and getsockname reads it back. The socket
// is closed so that the server can bind that port itself.
uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

// True once something answers a STUN binding request on the port.
bool Answers(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // Waits at most 100 ms, because a request sent before the server listens gets no reply at all.
  timeval timeout{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  uint8_t reply[512];
  // A STUN header is 20 bytes, so anything shorter is no answer; a timeout gives -1 and counts as
  // none.
  const bool ok = recv(fd, reply, sizeof reply, 0) >= 20;
  close(fd);
  return ok;
}

}  // namespace

std::string CoturnServer::Binary() {
  for (const char* path : {"/usr/bin/turnserver", "/usr/local/bin/turnserver"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

CoturnServer::CoturnServer() {
  const std::string binary = Binary();
  if (binary.empty()) throw std::runtime_error("turnserver not found");
  std::string pattern = (std::filesystem::temp_directory_path() / "quennix-coturn-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for turnserver");
  folder_ = pattern;
  port_ = FreeUdpPort();
  const uint16_t relayLow = FreeUdpPort();
  const std::string config = folder_ + "/turnserver.conf";
  std::ofstream(config) << "listening-ip=127.0.0.1\n"
                        << "relay-ip=127.0.0.1\n"
                        << "listening-port=" << port_ << "\n"
                        << "min-port=" << relayLow << "\nmax-port=" << (relayLow + 50 > 65535 ? 65535 : relayLow + 50) << "\n"
                        << "lt-cred-mech\n"
                        << "user=" << kUser << ":" << kPassword << "\n"
                        << "realm=quennix.test\n"
                        << "allow-loopback-peers\n"
                        << "no-tcp\nno-tls\nno-dtls\nno-tcp-relay\nno-cli\nno-multicast-peers\n"
                        << "pidfile=" << folder_ << "/turnserver.pid\n"
                        << "log-file=" << folder_ << "/turnserver.log\n"
                        << "simple-log\n";
  char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("-c"), const_cast<char*>(config.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start turnserver");
  for (int i = 0; i < 50 && !Answers(port_); ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("turnserver ended at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

CoturnServer::~CoturnServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Allows about two seconds, 100 times 20 ms, for a clean end before SIGKILL. The waitpid after
    // that may block, since the signal cannot be ignored.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace quennix::rtc::test
