#include "quennix_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/child_process_stop.h"

extern char** environ;

namespace quennix::test {
namespace {

std::vector<std::string> ChildEnvironment(const QuennixOptions& o, const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> set = {
      {"XDG_DATA_HOME", folder}, {"QUENNIX_BIND_ADDRESSES", "127.0.0.1"}, {"XDG_RUNTIME_DIR", folder}};
  if (!o.display.empty()) set.emplace_back("DISPLAY", o.display);
  if (!o.signalingUrl.empty()) set.emplace_back("QUENNIX_SIGNALING_URL", o.signalingUrl);
  for (const auto& kv : o.env) {  // a variable the test gives replaces the default of that name
    std::erase_if(set, [&kv](const auto& d) { return d.first == kv.first; });
    set.push_back(kv);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = name == "DISPLAY" || name == "QUENNIX_SIGNALING_URL" || name == "QUENNIX_SIGNALING_SERVERS";
    for (const auto& kv : set) replaced = replaced || kv.first == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& kv : set) env.push_back(kv.first + "=" + kv.second);
  return env;
}

// fork + exec with the environment; stdout and stderr to outputFd (or a pipe end).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
            int outputFd) {
  // The pointers borrow the strings of argv and env. Both arrays are built before the fork, so the
  // child has nothing to allocate.
  std::vector<char*> rawArgs, rawEnv;
  for (const auto& a : argv) rawArgs.push_back(const_cast<char*>(a.c_str()));
  rawArgs.push_back(nullptr);
  for (const auto& e : env) rawEnv.push_back(const_cast<char*>(e.c_str()));
  rawEnv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // The copies on 1 and 2 stay open across exec, while the original descriptor is closed there
    // by its close-on-exec flag.
    dup2(outputFd, 1);
    dup2(outputFd, 2);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    execve(rawArgs[0], rawArgs.data(), rawEnv.data());
    // Reached only if execve failed. This call searches PATH, which is how a bare name such as
    // xdotool is found. If it fails too, the child exits with 127.
    execvpe(rawArgs[0], rawArgs.data(), rawEnv.data());
    _exit(127);
  }
  return pid;
}

// Returns the exit code, 128 plus the signal number for a killed child, or -1 if there is no child
// or time ran out.
int WaitExit(pid_t& pid, std::chrono::milliseconds bound) {
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // Marks the child as collected, so neither the destructor nor a later call signals a process
      // id that may belong to another process by then. After a timeout the id is kept, so the
      // caller can still stop the child.
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

QuennixProcess::QuennixProcess(QuennixOptions options) {
  outputPath_ = dir_.path() + "/console.txt";
  const int fd = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv = {QUENNIX_APP_BINARY};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  pid_ = Spawn(argv, ChildEnvironment(options, dir_.path()), dir_.path(), fd);
  // The child has its own copy of the descriptor; the parent reads the file by path.
  close(fd);
}

QuennixProcess::~QuennixProcess() {
  Thaw();  // a frozen process would not act on the stop
  if (pid_ > 0) StopChildProcess(pid_, std::chrono::seconds(5));
}

void QuennixProcess::Freeze() {
  if (pid_ > 0 && kill(pid_, SIGSTOP) == 0) frozen_ = true;
}

void QuennixProcess::Thaw() {
  if (frozen_ && pid_ > 0) kill(pid_, SIGCONT);
  frozen_ = false;
}

std::string QuennixProcess::Output() const {
  std::ifstream in(outputPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t QuennixProcess::CountOutput(const std::string& text) const {
  const std::string out = Output();
  size_t count = 0;
  // Occurrences are counted without overlap. The text must not be empty, or the search would never
  // advance.
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++count;
  return count;
}

bool QuennixProcess::WaitForOutput(const std::string& text, size_t count, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (CountOutput(text) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int QuennixProcess::Terminate() {
  Thaw();
  if (pid_ > 0) kill(pid_, SIGTERM);
  return WaitExit(pid_, std::chrono::seconds(30));
}

int QuennixProcess::Wait(std::chrono::milliseconds bound) { return WaitExit(pid_, bound); }

}  // namespace quennix::test
