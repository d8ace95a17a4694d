/*
 * Names, formats, parses and selects spooled reports; only the folder listing touches the disk. A
 * file's age comes from the time in its name, not from the file system, so ParseSpoolFileTime
 * decides which names belong to the spool. Deletion is left to the caller, which gets back a list
 * of names.
 */
#include "telemetry/spool_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "telemetry/telemetry_settings.h"

namespace quennix {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string MakeSpoolFileName(int64_t wallMs, const std::string& hex) {
  return std::to_string(wallMs) + "-" + hex + ".json";
}

int64_t ParseSpoolFileTime(const std::string& name) {
  const size_t dash = name.find('-');
  // At most 15 digits keeps the value below 10^15, so the sum cannot overflow. A leading minus
  // sign puts the dash at 0 and is refused.
  if (dash == std::string::npos || dash < 1 || dash > 15) return -1;
  // 13 is 8 hex digits plus the 5 characters of ".json".
  if (name.size() - dash - 1 != 13 || !EndsWith(name, ".json")) return -1;
  if (!IsHexString(name.substr(dash + 1, 8))) return -1;
  int64_t value = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

std::vector<std::string> SelectSpoolFilesToDelete(const std::vector<std::string>& names, int64_t nowMs, size_t keep,
                                                  int64_t maxAgeMs) {
  std::vector<std::string> selected;
  std::vector<std::pair<int64_t, std::string>> kept;
  for (const std::string& name : names) {
    const int64_t t = ParseSpoolFileTime(name);
    // A file dated too far ahead would otherwise sort as newest and hold a kept place until its
    // time came. An age of exactly maxAgeMs is deleted; exactly a day ahead is kept.
    if (t < 0 || nowMs - t >= maxAgeMs || t - nowMs > kSpoolMaxAheadMs) {
      selected.push_back(name);
    } else {
      kept.emplace_back(t, name);
    }
  }
  // Newest first, so the entries from index keep onward are the oldest: with 7 files and keep 5,
  // the last two go.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = keep; i < kept.size(); ++i) selected.push_back(kept[i].second);
  return selected;
}

std::string FormatSpoolFile(const std::string& endpoint, const std::string& body) { return endpoint + "\n" + body; }

std::optional<SpoolFileContent> ParseSpoolFile(const std::string& content) {
  const size_t newline = content.find('\n');
  if (newline == std::string::npos || newline == 0) return std::nullopt;
  SpoolFileContent parsed;
  parsed.endpoint = content.substr(0, newline);
  if (!parsed.endpoint.empty() && parsed.endpoint.back() == '\r') parsed.endpoint.pop_back();
  parsed.body = content.substr(newline + 1);
  if (parsed.body.empty() || parsed.body[0] != '{') return std::nullopt;
  return parsed;
}

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::vector<std::string>> ListSpoolFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // Opening a missing folder would set the error and look like a failed listing, so it is answered
  // here with an empty list.
  if (!std::filesystem::exists(folder, error)) return names;
  std::filesystem::directory_iterator it(folder, error);
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    // A separate error code, so one entry whose type cannot be read is skipped without ending the
    // loop or discarding the whole list.
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  if (error) return std::nullopt;
  return names;
}

}  // namespace quennix
