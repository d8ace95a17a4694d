/*
 * Builds one timestamped line per call and sends it first to stdout in colour, then plain to a
 * file opened on first use. Log holds the mutex throughout, which guards the file descriptor and
 * its tried flag and keeps lines from mixing. Tag and message pass through EscapeLogText inside
 * FormatLogLine, so both sinks get the same escaped text.
 */
#include "core/log.h"

#include "core/fd_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace quennix {
namespace {

std::mutex g_logMutex;
int g_logFile = -1;
bool g_logFileTried = false;

std::string_view ColourFor(int level) {
  switch (level) {
    case 0: return "\x1b[36m";
    case 2: return "\x1b[33m";
    case 3: return "\x1b[31m";
    default: return "\x1b[32m";
  }
}

// The log holds peer addresses: the file is created for the user only.
void OpenLogFileOnce() {
  if (g_logFileTried) return;
  // Set before the open, so a failed open is not retried for each later message; logging then goes
  // on to the console alone.
  g_logFileTried = true;
  g_logFile = ::open("Quennix.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

std::string_view LogLevelText(int level) {
  switch (level) {
    case 0: return "DEBUG";
    case 1: return "INFO ";
    case 2: return "WARN ";
    case 3: return "ERROR";
    default: return "INFO";
  }
}

std::string EscapeLogText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a UTF-8 byte would be negative, pass the below-0x20
    // test and index kHex out of range.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The 0 used at the end of the text lies outside 0x80..0x9f, so a lone trailing 0xc2 is copied
    // as it is.
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // U+0080..U+009F are the C1 controls (U+009B starts an escape sequence on UTF-8 terminals).
      escape(c);
      escape(next);
      // The continuation byte is already written: c2 9b became \xc2\x9b.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string FormatLogLine(int level, std::string_view tag, std::string_view message, const std::tm& localTime,
                          int milliseconds) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03d] ", localTime.tm_hour, localTime.tm_min,
                localTime.tm_sec, milliseconds);
  std::string line = stamp;
  line += "[";
  line += LogLevelText(level);
  line += "] [";
  line += EscapeLogText(tag);
  line += "] ";
  line += EscapeLogText(message);
  return line;
}

void Log(int level, std::string_view tag, std::string_view message) {
  // Taken before the clock is read, so lines are written in the order their times were taken.
  std::lock_guard<std::mutex> lock(g_logMutex);
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::time_t seconds = static_cast<std::time_t>(ticks / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  const std::string line = FormatLogLine(level, tag, message, local, static_cast<int>(ticks % 1000));

  std::string console;
  console.reserve(line.size() + 16);
  console += ColourFor(level);
  console += line;
  console += "\x1b[0m\n";
  std::fwrite(console.data(), 1, console.size(), stdout);
  std::fflush(stdout);

  OpenLogFileOnce();
  if (g_logFile >= 0) {
    const std::string text = line + "\n";
    WriteAllToFd(g_logFile, text.data(), text.size());
  }
}

}  // namespace quennix
