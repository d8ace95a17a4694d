#pragma once
// The host half of the two-process tests and benchmarks: a HostSession in a helper process
// (quennix_host_e2e_peer) on a given X display, signaled with the test's own viewer through the
// helper's protocol lines, and ended by its pid.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/hex_text.h"
#include "host/host_e2e_viewer.h"
#include "support/net_helpers.h"

namespace quennix::test {

// The host helper process, started and ended (by its pid) by the test.
class HostPeerProcess {
 public:
  // firstSeq: the host's first transport sequence number; extraEnv: NAME=VALUE settings.
  HostPeerProcess(const std::string& display, bool cache, const std::string& logPath, uint32_t firstSeq = 1,
                  const std::vector<std::string>& extraEnv = {})
      : logPath_(logPath) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    const std::string port = std::to_string(test::FreeLoopbackPort(true));
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      setenv("DISPLAY", display.c_str(), 1);
      if (cache) {
        unsetenv("QUENNIX_NO_TILE_CACHE");
      } else {
        setenv("QUENNIX_NO_TILE_CACHE", "1", 1);
      }
      setenv("QUENNIX_FIRST_SEQ_FOR_TEST", std::to_string(firstSeq).c_str(), 1);
      for (const std::string& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
      execl(QUENNIX_HOST_E2E_PEER, QUENNIX_HOST_E2E_PEER, logPath.c_str(), port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~HostPeerProcess() {
    Quit();
    if (out_ >= 0) close(out_);  // the reader has seen the end by now
  }

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void Send(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (in_ < 0) return;
    const std::string text = line + "\n";
    (void)!write(in_, text.data(), text.size());
  }

  // Reads protocol lines until the helper ends; runs on a thread of the test, which is joined
  // before the object goes.
  void ReadLines(const std::function<void(const std::string&)>& onLine) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(out_, chunk, sizeof(chunk));
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        onLine(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
      }
    }
  }

  // The helper's exit status (-1 when it had to be killed).
  int Quit() {
    if (pid_ <= 0) return exitCode_;
    Send("quit");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      close(in_);
      in_ = -1;
    }
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      exitCode_ = -1;
    }
    return exitCode_;
  }

  std::string LogTail() const {
    std::ifstream f(logPath_);
    std::stringstream s;
    s << f.rdbuf();
    const std::string all = s.str();
    return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
  }

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  int in_ = -1, out_ = -1;
  std::mutex mutex_;
};

// The test's viewer, signaled with the host helper through its protocol lines (read on a thread
// of the test, joined before the viewer goes).
struct SignaledViewer {
  SignaledViewer(HostPeerProcess& host, const test::E2eTestViewer::Options& options) : host_(host) {
    viewer = std::make_unique<test::E2eTestViewer>(
        options, [&host](const std::string& type, const std::string& sdp) { host.Send("desc " + type + " " + Hex(sdp)); },
        [&host](const std::string& cand, const std::string& mid) {
          host.Send("cand " + (mid.empty() ? "-" : mid) + " " + Hex(cand));
        });
    reader = std::thread([this, &host] {
      host.ReadLines([this](const std::string& line) {
        std::istringstream in(line);
        std::string verb, a, b;
        in >> verb >> a >> b;
        std::lock_guard<std::mutex> lock(signalMutex);
        if (verb == "desc") {
          viewer->SetRemoteDescription(a, Unhex(b));
          offered = true;
          for (auto& [cand, mid] : pending) viewer->AddRemoteCandidate(cand, mid);
          pending.clear();
        } else if (verb == "cand") {
          const std::string mid = a == "-" ? "" : a;
          if (offered) {
            viewer->AddRemoteCandidate(Unhex(b), mid);
          } else {
            pending.emplace_back(Unhex(b), mid);
          }
        }
      });
    });
  }
  ~SignaledViewer() {
    host_.Quit();
    Join();
  }
  // After the host has quit (its output ends).
  void Join() {
    if (reader.joinable()) reader.join();
    viewer.reset();
  }

  std::unique_ptr<test::E2eTestViewer> viewer;
  std::thread reader;
  std::mutex signalMutex;
  bool offered = false;
  std::vector<std::pair<std::string, std::string>> pending;
  HostPeerProcess& host_;
};

}  // namespace quennix::test
