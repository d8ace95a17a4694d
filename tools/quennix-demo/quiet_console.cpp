/*
 * Points descriptor 1 at /dev/null for the object's lifetime and keeps a duplicate for report
 * lines and for restoring it.
 */
#include "quiet_console.h"

#include <fcntl.h>
#include <unistd.h>

namespace quennix::demo {

QuietConsole::QuietConsole(bool quiet) {
  if (!quiet) return;
  std::fflush(stdout);
  saved_ = dup(1);
  const int devnull = open("/dev/null", O_WRONLY);
  if (saved_ < 0 || devnull < 0) {
    if (devnull >= 0) close(devnull);
    return;
  }
  dup2(devnull, 1);
  close(devnull);
  // A second duplicate, because fclose also closes its descriptor while the destructor still needs
  // saved_ for dup2.
  out_ = fdopen(dup(saved_), "w");
  if (!out_) out_ = stderr;
  setvbuf(out_, nullptr, _IOLBF, 0);
}

QuietConsole::~QuietConsole() {
  if (saved_ < 0) return;
  // Flushed before the restore, so leftover buffered text still goes to /dev/null.
  std::fflush(stdout);
  if (out_ != stderr) std::fclose(out_);
  dup2(saved_, 1);
  close(saved_);
}

std::string QuietConsole::path() const {
  return saved_ < 0 ? "/dev/stdout" : "/proc/self/fd/" + std::to_string(saved_);
}

}  // namespace quennix::demo
