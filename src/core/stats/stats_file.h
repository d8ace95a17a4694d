#pragma once
// The statistics file: one compact JSON object per second, one per line, in
// "stats_<role>_<pid>.jsonl" beside the executable, written only when QUENNIX_STATS is exactly "1".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/stats/timeline_snapshot.h"

namespace quennix {

// Everything one line holds besides the timeline.
struct StatsFileRecord {
  uint64_t wallMs = 0;
  uint64_t monoMs = 0;
  std::string role;
  std::string iceLocal = "none", iceRemote = "none";
  // host
  double captureMs = 0, encodeMs = 0, hostFps = 0;
  uint64_t cellsSent = 0, cellsDeferred = 0, cellsLost = 0;
  uint64_t bufferedBytes = 0, targetBitrateBps = 0, delayBps = 0, lossBps = 0, ackedBps = 0;
  uint64_t msgs = 0, msgsLost = 0;
  double msgBytesMean = 0;
  std::array<uint64_t, 32> txBytesByType{};
  // viewer
  double decodeMs = 0, uploadMs = 0, presentMs = 0, viewerFps = 0;
  uint64_t cellsReceived = 0, lateMsgs = 0, lateUsed = 0;
  double rttMs = 0, rttMinMs = 0;
  double g2gP50Ms = -1, g2gP95Ms = -1, g2gP99Ms = -1;
  double barcodeP50Ms = -1, barcodeP95Ms = -1;
  std::array<uint64_t, 32> rxBytesByType{};
};

// The line, ending with "\n".
std::string FormatStatsFileLine(const StatsFileRecord& record, const TimelineSnapshot& timeline);

// True only for the exact value "1" (a null value is an unset variable).
bool StatsSwitchOn(const char* value);

// "stats_" + role + "_" + pid + ".jsonl".
std::string StatsFileName(std::string_view role, long pid);

// The directory of the running executable (from /proc/self/exe), "" when it cannot be read.
std::string ExecutableDirectory();

// Append-only, unbuffered: each line reaches the file at once. Not thread-safe; the statistics
// writer is its only writer.
class StatsFile {
 public:
  StatsFile() = default;
  ~StatsFile() { Close(); }
  StatsFile(const StatsFile&) = delete;
  StatsFile& operator=(const StatsFile&) = delete;

  // Opens (creating if missing) the file of this process beside the executable; refuses a link
  // or anything but a regular file of this user with a single name.
  bool Open(std::string_view role);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  void WriteLine(const std::string& line);
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace quennix
