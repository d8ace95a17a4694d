#pragma once
// The local signaling server (tools/signaling-server) as a child process on a loopback port it
// picks itself, started by the test and ended by its pid.
#include <string>
#include <sys/types.h>
#include <vector>

namespace quennix::test {

class LocalSignalingServer {
 public:
  // Extra command-line arguments go to the server as they are ("--tls-cert" makes it wss/https).
  explicit LocalSignalingServer(std::vector<std::string> args = {});
  ~LocalSignalingServer();
  LocalSignalingServer(const LocalSignalingServer&) = delete;
  LocalSignalingServer& operator=(const LocalSignalingServer&) = delete;

  // True once the server accepts connections.
  bool started() const { return started_; }
  int port() const { return port_; }
  // "ws://127.0.0.1:<port>/" (or wss) and "http://127.0.0.1:<port><path>" (or https).
  std::string WebSocketUrl() const;
  std::string HttpUrl(const std::string& path) const;
  // Ends the server now (the destructor then has nothing left to do).
  void Stop();

 private:
  bool Launch(const std::vector<std::string>& args);
  pid_t pid_ = -1;
  int port_ = -1;
  int output_ = -1;  // the server's standard output, read for its port
  bool tls_ = false;
  bool started_ = false;
};

}  // namespace quennix::test
