#pragma once
// Runs a desktop tool (xdotool, xclip, ...) against a test's X display, as a user's programs would
// (an empty display: with no DISPLAY at all).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quennix::test {

struct XToolResult {
  int exitCode = -1;  // -1 when it could not run or did not end in time (it is then ended by pid)
  std::string out;    // its standard output
};

// whileWaiting is called repeatedly until the tool ends: a test whose own process answers the tool
// (a clipboard owner asked by xclip) keeps its event loop running there.
XToolResult RunXTool(const std::string& display, const std::vector<std::string>& args,
                     const std::function<void()>& whileWaiting = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the tool on the display until it prints something, within the bound; what it printed last.
std::string RunXToolUntilOutput(const std::string& display, const std::vector<std::string>& args,
                                std::chrono::milliseconds bound = std::chrono::seconds(30));

// A desktop program that keeps running (a tray host such as trayer), ended by its pid when the
// object goes away.
class XToolProcess {
 public:
  XToolProcess(const std::string& display, const std::vector<std::string>& args);
  ~XToolProcess();
  XToolProcess(const XToolProcess&) = delete;
  XToolProcess& operator=(const XToolProcess&) = delete;
  bool Running() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

// Where tests leave files for people to look at (screenshots): <build>/test-output/<subfolder>.
std::string TestOutputDir(const std::string& subfolder);

}  // namespace quennix::test
