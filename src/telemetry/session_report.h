#pragma once
// One side's anonymous quality report of a session: funnel milestones, recovery counters,
// histograms of rates and times, byte totals, a coarse timeline and the outcome. Fixed-size apart
// from the timeline (at most 60 buckets of 10 seconds). No lock of its own: the report lifecycle
// calls it under its report mutex.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/stats/timeline_snapshot.h"
#include "telemetry/report_histogram.h"

namespace quennix {

enum class SessionOutcome : int32_t {
  kPictured = 0,
  kRejected = 1,
  kApprovalTimeout = 2,
  kIceFailed = 3,
  kSignalingLost = 4,
  kVersionMismatch = 5,
  kCancelled = 6,
  kHostLeft = 7,
  kError = 8,
};

enum class SessionEndedBy : int32_t { kUser = 0, kPeer = 1, kNetwork = 2, kError = 3 };

enum class ReconnectResult : int32_t { kNone = 0, kOk = 1, kFailed = 2 };

// Indexes of SessionReport::marks: milestones 0..5 (microseconds since the start, -1 until
// reached), counters 6..15 (totals).
enum ReportCounter : int {
  kMarkWaiting = 0,
  kMarkApproved = 1,
  kMarkIce = 2,
  kMarkReserved = 3,
  kMarkHello = 4,
  kMarkPicture = 5,
  kKeyframeRequests = 6,
  kLtrRecoveries = 7,
  kFecRebuilt = 8,
  kDecodeErrors = 9,
  kResyncRequests = 10,
  kLadderSteps = 11,
  kVideoScaleChanges = 12,
  kAccessLost = 13,
  kHeldKeysReleased = 14,
  kReconnects = 15,
  kReportCounterCount = 16,
};

struct OptionalBool {
  bool value = false;
  bool present = false;
  void Set(bool v) { value = v, present = true; }
};

struct SystemInfo {
  int32_t side = 0;  // 0 host, 1 viewer
  std::string reportId, appVersion, build, installMonthId, osVersion;
  int32_t cpuCores = 0, ramGb = 0;  // 0 when not determined
  std::string adapterVendor, encoder;
  OptionalBool zeroCopy, gdiFallback, gpuDecode, videoLayer;
  std::string decoder;
  int32_t tileCacheCap = -1;  // -1: absent
};

struct TimelineBucket {
  uint32_t samples = 0;
  double fpsSum = 0, kbpsSum = 0, rttSum = 0;
  uint32_t rttSamples = 0;
  int32_t freezes = 0;
  double lossySum = 0;
};

// One statistics second as the report takes it; -1 in the optional figures means no value.
struct ReportSample {
  double intervalS = 1;
  double fps = 0;
  double rttMs = -1, estKbps = -1, captureMs = -1, encodeMs = -1;
  uint64_t framesProduced = 0, msgs = 0, msgsLost = 0, bytesSent = 0, bytesReceived = 0, videoBytes = 0;
  uint64_t lossyCells = 0, totalCells = 0;
};

// Candidate type names the report keeps: "host", "srflx", "prflx", "relay"; anything else "unknown".
std::string CandidateTypeName(const std::string& type);

class SessionReport {
 public:
  static constexpr size_t kMaxTimelineBuckets = 60;
  static constexpr uint64_t kTimelineBucketUs = 10000000;
  static constexpr size_t kMaxReportBytes = 16384;

  SessionReport(SystemInfo info, uint64_t startUs);

  void AddSample(const ReportSample& s, uint64_t nowUs);
  // counts[i]: glass-to-glass latencies of i milliseconds.
  void AddLatencyCounts(const uint32_t* counts, size_t n);
  void AddFreezes(const TimelineSnapshot& snapshot);
  // The bucket of time t, grown into the timeline; null before the start or after 600 s.
  TimelineBucket* TimelineBucketAt(uint64_t t);
  // The first call for each milestone wins.
  void MarkMilestone(int index, uint64_t nowUs);
  void SetIcePairTypes(const std::string& local, const std::string& remote);
  // The first call wins.
  void SetOutcome(SessionOutcome outcome, SessionEndedBy endedBy, uint64_t endUs, ReconnectResult reconnect);
  void SetLocalSize(int w, int h);
  void SetRemoteSize(int w, int h);
  void SetTicket(const std::string& ref, const std::string& token);

  // The report's JSON text, or "" when it has no usable ticket or is too large even without its
  // timeline.
  std::string Build(uint64_t nowUs) const;

  SystemInfo& systemInfo() { return info_; }
  const SystemInfo& systemInfo() const { return info_; }
  int64_t Mark(int index) const { return marks_[index]; }
  void AddToCounter(int index, int64_t delta) { marks_[index] += delta; }
  bool PictureReached() const { return marks_[kMarkPicture] >= 0; }

 private:
  friend class SessionReportJson;
  enum Histogram { kFps, kRtt, kEstKbps, kCaptureMs, kEncodeMs, kG2gMs, kExactMs, kHistogramCount };

  SystemInfo info_;
  uint64_t startUs_;
  std::string sessionRef_, token_;
  std::array<int64_t, kReportCounterCount> marks_;
  std::string iceLocal_, iceRemote_;
  int32_t remoteW_ = -1, remoteH_ = -1, localW_ = -1, localH_ = -1;
  int32_t resizes_ = 0;
  std::array<ReportHistogram, kHistogramCount> hist_;
  double rttMin_ = -1;
  uint64_t bytesSent_ = 0, bytesReceived_ = 0, videoBytes_ = 0, mediaBytes_ = 0, msgs_ = 0, msgsLost_ = 0,
           framesProduced_ = 0;
  double lossySum_ = 0;
  int32_t lossyCount_ = 0;
  int32_t freezes_ = 0;
  int64_t freezeMaxUs_ = 0;
  int32_t stops_ = 0, stopsNeverExact_ = 0;
  std::vector<TimelineBucket> timeline_;
  bool outcomeSet_ = false;
  uint64_t endUs_ = 0;
  SessionOutcome outcome_ = SessionOutcome::kCancelled;
  SessionEndedBy endedBy_ = SessionEndedBy::kUser;
  ReconnectResult reconnectResult_ = ReconnectResult::kNone;
};

}  // namespace quennix
