#include "host/host_e2e_peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/hex_text.h"
#include "support/net_helpers.h"

namespace quennix::test {

using namespace std::chrono_literals;

HostPeerProcess::HostPeerProcess(const std::string& display, bool cache, const std::string& logPath, const Env& env)
    : logPath_(logPath) {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the raw pipe ends out of the helper; the copies dup2 makes on 0 and 1 do
  // not inherit the flag and survive the exec. On failure pid_ stays -1 and ok() is false.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
  const std::string port = std::to_string(FreeLoopbackPort(true));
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
    // Applied last, so an entry in env overrides the display and cache settings above.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(QUENNIX_HOST_E2E_PEER, QUENNIX_HOST_E2E_PEER, logPath.c_str(), port.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  // The parent must drop the helper's ends: while it held the write end of the output pipe,
  // ReadLines would never see the end.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

HostPeerProcess::~HostPeerProcess() {
  Quit();
  if (out_ >= 0) close(out_);  // the reader has seen the end by now
}

void HostPeerProcess::Send(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (in_ < 0) return;
  const std::string text = line + "\n";
  (void)!write(in_, text.data(), text.size());
}

void HostPeerProcess::ReadLines(const std::function<void(const std::string&)>& onLine) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(out_, chunk, sizeof(chunk));
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
    // One read may bring several lines or part of one; an unfinished line stays in buffer for the
    // next read.
    for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
      onLine(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
    }
  }
}

double HostPeerProcess::CpuSeconds() const {
  if (pid_ <= 0) return -1;
  std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself hold spaces or ')', so
  // counting starts after the last ')'. The text from there begins with field 3, which is why the
  // loop starts at 3.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

uint64_t HostPeerProcess::ThreadWakeups(const std::string& name) const {
  if (pid_ <= 0) return 0;
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  uint64_t total = 0;
  std::error_code error;  // the helper may be gone
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::directory_entry& task = *it;
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
      }
    }
  }
  return total;
}

int HostPeerProcess::Quit() {
  if (pid_ <= 0) return exitCode_;
  Send("quit");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closing the pipe also ends the helper's input loop by end of file. Later Send calls see -1
    // and do nothing.
    close(in_);
    in_ = -1;
  }
  int status = 0;
  // Up to 500 polls 10 ms apart, about 5 s, before the helper is killed.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exitCode_ = -1;
  }
  return exitCode_;
}

std::string HostPeerProcess::Log() const {
  std::ifstream f(logPath_);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string HostPeerProcess::LogTail() const {
  const std::string all = Log();
  return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
}

SignaledViewer::SignaledViewer(HostPeerProcess& host, const E2eTestViewer::Options& options, EditCandidate editCandidate)
    : host_(host), edit_(std::move(editCandidate)) {
  viewer = std::make_unique<E2eTestViewer>(
      options, [&host](const std::string& type, const std::string& sdp) { host.Send("desc " + type + " " + Hex(sdp)); },
      [this, &host](const std::string& cand, const std::string& mid) {
        host.Send("cand " + (mid.empty() ? "-" : mid) + " " + Hex(edit_ ? edit_(cand, false) : cand));
      });
  reader_ = std::thread([this] { host_.ReadLines([this](const std::string& line) { OnLine(line); }); });
}

SignaledViewer::~SignaledViewer() {
  host_.Quit();
  Join();
}

void SignaledViewer::Join() {
  if (reader_.joinable()) reader_.join();
  // Only after the join, since the reader calls into the viewer.
  viewer.reset();
}

void SignaledViewer::OnLine(const std::string& line) {
  std::istringstream in(line);
  std::string verb, a, b;
  in >> verb >> a >> b;
  std::lock_guard<std::mutex> lock(signalMutex_);
  if (verb == "desc") {
    viewer->SetRemoteDescription(a, Unhex(b));
    offered_ = true;
    for (auto& [cand, mid] : pending_) viewer->AddRemoteCandidate(cand, mid);
    pending_.clear();
  } else if (verb == "cand") {
    const std::string mid = a == "-" ? "" : a;
    const std::string candidate = edit_ ? edit_(Unhex(b), true) : Unhex(b);
    if (offered_) {
      viewer->AddRemoteCandidate(candidate, mid);
    } else {
      pending_.emplace_back(candidate, mid);
    }
  }
}

}  // namespace quennix::test
