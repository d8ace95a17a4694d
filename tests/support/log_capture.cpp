/*
 * Points file descriptor 1 at a temporary file until the first Stop, which puts it back, strips
 * the escape sequences and keeps the lines for later calls.
 */
#include "support/log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <fstream>

namespace quennix::test {

LogCapture::LogCapture() {
  std::fflush(stdout);
  std::string name = (std::filesystem::temp_directory_path() / "quennix-log-XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) return;
  path_ = name;
  saved_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

LogCapture::~LogCapture() { Stop(); }

const std::vector<std::string>& LogCapture::Stop() {
  if (stopped_ || saved_ < 0) return lines_;
  stopped_ = true;
  // Text still buffered in stdio must reach the file before descriptor 1 is switched back.
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  std::ifstream file(path_);
  for (std::string line; std::getline(file, line);) {
    std::string plain;
    for (size_t i = 0; i < line.size(); ++i) {
      // An escape sequence runs up to its 'm': ESC[31mHi is kept as Hi.
      if (line[i] == '\x1b') {
        while (i < line.size() && line[i] != 'm') ++i;
        continue;
      }
      plain += line[i];
    }
    lines_.push_back(plain);
  }
  unlink(path_.c_str());
  return lines_;
}

size_t LogCapture::Count(const std::string& text) {
  size_t n = 0;
  for (const auto& line : Stop()) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace quennix::test
