#pragma once
// A real X server for tests: Xvfb on a free display number, started by the test and ended (by its
// own pid) when the object goes away.
#include <sys/types.h>

#include <string>
#include <vector>

namespace quennix::test {

class XvfbDisplay {
 public:
  // Starts Xvfb with one screen of width x height x 24; extraArgs go to Xvfb as given
  // (for example {"-extension", "MIT-SHM"} to run without shared memory).
  XvfbDisplay(int width = 1920, int height = 1080, std::vector<std::string> extraArgs = {});
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return pid_ > 0 && !name_.empty(); }
  // ":N", for XOpenDisplay or the DISPLAY variable of a child process.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace quennix::test
