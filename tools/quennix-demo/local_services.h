#pragma once
// The two outside parts the demo needs on this machine: the local signaling server on a free
// 127.0.0.1 port and a virtual X display (Xvfb). Both are children of the demo, ended by pid.
#include <string>

#include "child_process.h"

namespace quennix::demo {

class LocalSignalingServer {
 public:
  // script: the server's .py file. iceServersJson: the list the server hands to both sides.
  bool Start(const std::string& script, const std::string& iceServersJson);
  void Stop() { process_.Stop(); }
  int port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }
  pid_t pid() const { return process_.pid(); }

 private:
  ChildProcess process_;
  int port_ = -1;
};

class VirtualDisplay {
 public:
  bool Start(int width, int height);
  void Stop() { process_.Stop(); }
  const std::string& name() const { return name_; }  // ":N"
  pid_t pid() const { return process_.pid(); }

 private:
  ChildProcess process_;
  std::string name_;
};

// A line from fd up to its line break, waiting at most timeoutMs; empty when none came.
std::string ReadLine(int fd, int timeoutMs);

}  // namespace quennix::demo
