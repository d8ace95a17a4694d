#pragma once
// The one process-wide logger: console (ANSI colours), and "Quennix.log" in the working directory.
#include <ctime>
#include <string>
#include <string_view>

namespace quennix {

enum LogLevel : int { kLogDebug = 0, kLogInfo = 1, kLogWarn = 2, kLogError = 3 };

// Writes one whole line to every sink under the log mutex. Never fails towards the caller.
void Log(int level, std::string_view tag, std::string_view message);

// The text inside the level brackets: "DEBUG", "INFO ", "WARN ", "ERROR", and "INFO" for any other value.
std::string_view LogLevelText(int level);

// Control characters (bytes below 0x20, 0x7F, and the C1 controls U+0080..U+009F in their UTF-8
// form) become a visible "\xNN" per byte so that text from peers and servers can neither forge a
// second line nor send escape sequences to the terminal.
std::string EscapeLogText(std::string_view text);

// "[HH:MM:SS.mmm] [LEVEL] [tag] message", without a line break.
std::string FormatLogLine(int level, std::string_view tag, std::string_view message, const std::tm& localTime,
                          int milliseconds);

}  // namespace quennix
