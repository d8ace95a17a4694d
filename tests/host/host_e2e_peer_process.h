#pragma once
// The host side of the two-process tests and benchmarks: a HostSession in a helper process
// (quennix_host_e2e_peer) on a given display, started and ended by its pid, and the relay of the
// offer, answer and candidates between it and the test's viewer over the helper's pipes.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host_e2e_viewer.h"

namespace quennix::test {

class HostPeerProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;
  // The helper logs to logPath; env is set in the helper before it starts.
  HostPeerProcess(const std::string& display, bool cache, const std::string& logPath, const Env& env = {});
  ~HostPeerProcess();

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Send(const std::string& line);
  // Reads protocol lines until the helper ends; runs on a thread of the caller, joined before the
  // object goes.
  void ReadLines(const std::function<void(const std::string&)>& onLine);
  // User plus system CPU seconds the helper has used so far; -1 when unknown.
  double CpuSeconds() const;
  // Times the helper's threads of this name (the kernel's thread name) were switched to since
  // they started: their wake-ups, whichever cause; 0 when there is no such thread.
  uint64_t ThreadWakeups(const std::string& name) const;
  // The helper's exit status (-1 when it had to be killed).
  int Quit();
  std::string Log() const;
  std::string LogTail() const;

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  int in_ = -1, out_ = -1;
  std::mutex mutex_;
};

// The test's viewer, signaled with the host helper through its protocol lines (read on a thread
// of the test). The destructor quits the host and joins the reader, so a test that stops early
// leaves nothing running.
class SignaledViewer {
 public:
  // editCandidate, when given, rewrites every candidate on its way (fromHost: the host's), e.g. to
  // lead the traffic through a relay that shapes the link.
  using EditCandidate = std::function<std::string(const std::string& candidate, bool fromHost)>;
  SignaledViewer(HostPeerProcess& host, const E2eTestViewer::Options& options, EditCandidate editCandidate = {});
  ~SignaledViewer();
  SignaledViewer(const SignaledViewer&) = delete;
  SignaledViewer& operator=(const SignaledViewer&) = delete;
  // After the host has quit (its output ends): joins the reader and ends the viewer.
  void Join();

  std::unique_ptr<E2eTestViewer> viewer;

 private:
  void OnLine(const std::string& line);

  HostPeerProcess& host_;
  EditCandidate edit_;
  std::mutex signalMutex_;
  bool offered_ = false;
  std::vector<std::pair<std::string, std::string>> pending_;
  std::thread reader_;
};

}  // namespace quennix::test
