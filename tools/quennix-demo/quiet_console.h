#pragma once
// Moves the process's standard output (where the log's console sink writes) to /dev/null, keeping
// the original for the program's own report lines. The full log still goes to "Quennix.log".
#include <cstdio>
#include <string>

namespace quennix::demo {

class QuietConsole {
 public:
  explicit QuietConsole(bool quiet);
  ~QuietConsole();
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

  // Where report lines go: the original standard output.
  FILE* out() const { return out_; }
  // A path naming the original standard output, for streams that need one.
  std::string path() const;

 private:
  int saved_ = -1;
  FILE* out_ = stdout;
};

}  // namespace quennix::demo
