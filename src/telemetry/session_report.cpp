/*
 * Gathers one session's measurements into histograms, running totals and ten-second timeline
 * buckets, which Build later reads. Times passed in are microseconds on the same clock as the
 * constructor's startUs, and milestones and buckets are stored relative to it. Reaching
 * kMarkPicture changes what AddSample keeps, so a milestone has to be marked before the samples
 * that depend on it.
 */
#include "telemetry/session_report.h"

#include <algorithm>

namespace quennix {

std::string CandidateTypeName(const std::string& type) {
  if (type == "host" || type == "srflx" || type == "prflx" || type == "relay") return type;
  return "unknown";
}

SessionReport::SessionReport(SystemInfo info, uint64_t startUs) : info_(std::move(info)), startUs_(startUs) {
  // Milestone slots start at -1 because 0 is a real value, a milestone reached at the start;
  // counters start at 0 so deltas can be added.
  for (int i = 0; i < kReportCounterCount; ++i) marks_[i] = i <= kMarkPicture ? -1 : 0;
}

void SessionReport::AddSample(const ReportSample& s, uint64_t nowUs) {
  // The viewer (side 1) receives the media and the host sends it, so the media total follows the
  // side.
  const uint64_t media = info_.side == 1 ? s.bytesReceived : s.bytesSent;
  bytesSent_ += s.bytesSent;
  bytesReceived_ += s.bytesReceived;
  mediaBytes_ += media;
  // Capping at the media bytes keeps the reported video share at 1 or below; the cap on lost
  // messages does the same for the loss percentage.
  videoBytes_ += std::min(media, s.videoBytes);
  msgs_ += s.msgs;
  msgsLost_ += std::min(s.msgs, s.msgsLost);
  framesProduced_ += s.framesProduced;

  if (s.rttMs > 0) {
    hist_[kRtt].Add(s.rttMs);
    if (rttMin_ < 0 || rttMin_ > s.rttMs) rttMin_ = s.rttMs;
  }
  // An estimate of 0 is kept as a measurement, while an rtt, capture or encode time of 0 counts as
  // no value.
  if (s.estKbps >= 0) hist_[kEstKbps].Add(s.estKbps);
  if (s.captureMs > 0) hist_[kCaptureMs].Add(s.captureMs);
  if (s.encodeMs > 0) hist_[kEncodeMs].Add(s.encodeMs);

  const double share =
      s.totalCells == 0 ? 0.0 : std::min(1.0, static_cast<double>(s.lossyCells) / static_cast<double>(s.totalCells));
  // Seconds before the first picture say nothing about frame rate or picture quality.
  if (PictureReached()) {
    hist_[kFps].Add(s.fps);
    if (s.totalCells != 0) {
      ++lossyCount_;
      lossySum_ += share;
    }
  }

  if (TimelineBucket* bucket = TimelineBucketAt(nowUs)) {
    // A missing interval counts as one second, which avoids dividing by zero. With 1,250,000 media
    // bytes over 2 s the rate is 1,250,000 * 8 / 1000 / 2 = 5000 kbps.
    const double interval = s.intervalS > 0 ? s.intervalS : 1;
    bucket->samples += 1;
    bucket->fpsSum += s.fps;
    bucket->lossySum += share;
    bucket->kbpsSum += static_cast<double>(media) * 8 / 1000 / interval;
    if (s.rttMs > 0) {
      bucket->rttSamples += 1;
      bucket->rttSum += s.rttMs;
    }
  }
}

void SessionReport::AddLatencyCounts(const uint32_t* counts, size_t n) {
  if (counts == nullptr) return;
  for (size_t i = 0; i < n; ++i) {
    if (counts[i] != 0) hist_[kG2gMs].Add(static_cast<double>(i), counts[i]);
  }
}

// Adds to the totals, so passing the same snapshot twice counts its freezes and stops twice.
void SessionReport::AddFreezes(const TimelineSnapshot& snapshot) {
  for (const TimelineSpan& freeze : snapshot.freezes) {
    ++freezes_;
    freezeMaxUs_ = std::max(freezeMaxUs_, freeze.durationUs);
    if (freeze.startUs >= 0) {
      if (TimelineBucket* bucket = TimelineBucketAt(static_cast<uint64_t>(freeze.startUs))) ++bucket->freezes;
    }
  }
  for (const TimelineStop& stop : snapshot.stops) {
    ++stops_;
    if (stop.exactUs < 0) {
      ++stopsNeverExact_;
    } else {
      hist_[kExactMs].Add(static_cast<double>(stop.exactUs) / 1000.0);
    }
  }
}

TimelineBucket* SessionReport::TimelineBucketAt(uint64_t t) {
  if (t < startUs_) return nullptr;
  const uint64_t index = (t - startUs_) / kTimelineBucketUs;
  if (index >= kMaxTimelineBuckets) return nullptr;
  // Growing may move the buckets, so a pointer from an earlier call must not be kept. At 25 s the
  // index is 2, and skipped buckets stay at zero samples.
  if (timeline_.size() < index + 1) timeline_.resize(index + 1);
  return &timeline_[index];
}

void SessionReport::MarkMilestone(int index, uint64_t nowUs) {
  if (index < 0 || index > kMarkPicture || marks_[index] >= 0) return;
  // A time before the start becomes 0 instead of wrapping around in the unsigned subtraction.
  marks_[index] = nowUs > startUs_ ? static_cast<int64_t>(nowUs - startUs_) : 0;
}

void SessionReport::SetIcePairTypes(const std::string& local, const std::string& remote) {
  iceLocal_ = CandidateTypeName(local);
  iceRemote_ = CandidateTypeName(remote);
}

void SessionReport::SetOutcome(SessionOutcome outcome, SessionEndedBy endedBy, uint64_t endUs,
                               ReconnectResult reconnect) {
  if (outcomeSet_) return;
  outcome_ = outcome;
  endedBy_ = endedBy;
  endUs_ = endUs;
  reconnectResult_ = reconnect;
  outcomeSet_ = true;
}

void SessionReport::SetLocalSize(int w, int h) {
  auto round16 = [](int v) {
    // Rounds to the nearest multiple of 16: 1366 gives 1374 / 16 = 85, so 1360. Sizes under 8
    // become 0.
    const int r = (v + 8) / 16 * 16;
    return r < 16 ? 0 : r;
  };
  const int rw = round16(w), rh = round16(h);
  // The first size is no resize, and neither is a change that rounds to the same size.
  if (localW_ >= 0 && (rw != localW_ || rh != localH_)) ++resizes_;
  localW_ = rw;
  localH_ = rh;
}

void SessionReport::SetRemoteSize(int w, int h) {
  remoteW_ = w;
  remoteH_ = h;
}

void SessionReport::SetTicket(const std::string& ref, const std::string& token) {
  sessionRef_ = ref;
  token_ = token;
}

}  // namespace quennix
