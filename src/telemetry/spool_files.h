#pragma once
// The report spool's files: "<wall-clock ms>-<8 hex>.json", written as the same name plus ".tmp"
// and renamed; each holds the endpoint it is meant for, "\n", and the report.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quennix {

constexpr size_t kSpoolKeepCount = 5;
constexpr int64_t kSpoolMaxAgeMs = 604800000;  // seven days
constexpr int64_t kSpoolMaxAheadMs = 86400000;  // one day

struct SpoolFileContent {
  std::string endpoint;
  std::string body;
};

std::string MakeSpoolFileName(int64_t wallMs, const std::string& hex);
// The file's time in milliseconds, or -1 for any other name (".tmp" files included).
int64_t ParseSpoolFileTime(const std::string& name);
// Names of other files, files maxAge old or more, more than a day ahead, and all but the keep newest.
std::vector<std::string> SelectSpoolFilesToDelete(const std::vector<std::string>& names, int64_t nowMs,
                                                  size_t keep = kSpoolKeepCount, int64_t maxAgeMs = kSpoolMaxAgeMs);
std::string FormatSpoolFile(const std::string& endpoint, const std::string& body);
std::optional<SpoolFileContent> ParseSpoolFile(const std::string& content);

// Wall-clock milliseconds since 1970 (UTC).
int64_t WallClockMs();
// Names of the regular files in folder (a missing folder lists nothing); nothing on a listing error.
std::optional<std::vector<std::string>> ListSpoolFolder(const std::string& folder);

}  // namespace quennix
