#pragma once
// Captures what the process writes to its standard output (the logger's console sink) between
// construction and Stop, as lines without colour codes.
#include <string>
#include <vector>

namespace quennix::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Ends the capture (once) and returns every captured line.
  const std::vector<std::string>& Stop();
  // Lines that contain text (capture stopped first).
  size_t Count(const std::string& text);
  bool Contains(const std::string& text) { return Count(text) > 0; }

 private:
  int saved_ = -1;
  std::string path_;
  bool stopped_ = false;
  std::vector<std::string> lines_;
};

}  // namespace quennix::test
