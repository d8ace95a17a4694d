// SessionReport::Build: the report's JSON text in its fixed key order.
#include "core/log.h"
#include "telemetry/report_json_writer.h"
#include "telemetry/report_vocabulary.h"
#include "telemetry/session_report.h"

#include <algorithm>

namespace quennix {

namespace {

constexpr const char* kTag = "SessionReport";
// The ticket follows the signaling server's limits; its alphabet is the report's.
constexpr size_t kMaxSessionRefLength = 64;
constexpr size_t kMaxTokenLength = 256;

// A histogram that yields no percentile leaves its key out, so a reader can tell "not measured"
// from a measured 0.
void AppendPercentile(std::string& out, const char* key, const ReportHistogram& h, double q, int decimals) {
  if (auto v = h.Percentile(q)) AppendJsonNumber(out, key, *v, decimals);
}

// Three states reach the report: true, false, and no key at all when the value was never set.
void AppendOptionalBool(std::string& out, const char* key, const OptionalBool& b) {
  if (b.present) AppendJsonBool(out, key, b.value);
}

}  // namespace

// Writes a single report through friend access to its private fields. Each section method returns
// its members without the surrounding braces, and Write joins them in order. It holds a reference,
// so the report must outlive it and stay unchanged while it writes.
class SessionReportJson {
 public:
  // Once an outcome is set the end time is fixed, so building the report later does not lengthen
  // the duration. Before that, the session is measured up to nowUs.
  SessionReportJson(const SessionReport& r, uint64_t nowUs) : r_(r), endUs_(r.outcomeSet_ ? r.endUs_ : nowUs) {}

  std::string Write(bool withTimeline) const {
    const SystemInfo& info = r_.info_;
    const bool host = info.side == 0;
    std::string out;
    AppendJsonInt(out, "schema", 1);
    AppendJsonString(out, "reportId", info.reportId);
    // These limits are the ones Build has already checked the ticket against, so both texts fit by
    // the time they get here.
    AppendJsonString(out, "sessionRef", r_.sessionRef_, kMaxSessionRefLength);
    AppendJsonString(out, "token", r_.token_, kMaxTokenLength);
    AppendJsonString(out, "side", host ? "host" : "viewer");
    AppendJsonString(out, "client", "native");
    AppendJsonString(out, "appVersion", info.appVersion);
    AppendJsonString(out, "build", info.build);
    AppendJsonString(out, "installMonthId", info.installMonthId);
    AppendJsonObject(out, "platform", Platform());
    AppendJsonObject(out, "graphics", Graphics());
    AppendJsonObject(out, "screen", Screen());
    AppendJsonObject(out, "network", Network(host));
    AppendJsonObject(out, "funnel", Funnel());
    AppendJsonObject(out, "quality", Quality(host));
    if (host) AppendJsonObject(out, "host", Host());
    AppendJsonObject(out, "end", End());
    // The key stays in place with an empty array when the timeline is left out, so the report
    // keeps the same shape.
    AppendJsonField(out, "timeline", withTimeline ? Timeline() : "[]");
    return "{" + out + "}";
  }

 private:
  std::string Platform() const {
    std::string o;
    AppendJsonString(o, "os", "linux");
    AppendJsonString(o, "osVersion", r_.info_.osVersion);
    // Zero means the figure could not be determined, so the key is omitted rather than reporting a
    // machine with no cores or memory.
    if (r_.info_.cpuCores > 0) AppendJsonInt(o, "cpuCores", r_.info_.cpuCores);
    if (r_.info_.ramGb > 0) AppendJsonInt(o, "ramGb", r_.info_.ramGb);
    return o;
  }

  std::string Graphics() const {
    const SystemInfo& info = r_.info_;
    std::string o;
    AppendJsonString(o, "adapterVendor", info.adapterVendor);
    AppendJsonString(o, "encoder", info.encoder);
    AppendOptionalBool(o, "zeroCopy", info.zeroCopy);
    AppendOptionalBool(o, "gdiFallback", info.gdiFallback);
    AppendJsonString(o, "decoder", info.decoder);
    AppendOptionalBool(o, "gpuDecode", info.gpuDecode);
    AppendOptionalBool(o, "videoLayer", info.videoLayer);
    return o;
  }

  std::string Screen() const {
    std::string o;
    // The sizes are -1 until set, and width and height are set together, so testing the width
    // covers both. A size of 0 is still written.
    if (r_.remoteW_ >= 0) {
      AppendJsonInt(o, "remoteW", r_.remoteW_);
      AppendJsonInt(o, "remoteH", r_.remoteH_);
    }
    if (r_.localW_ >= 0) {
      AppendJsonInt(o, "localW", r_.localW_);
      AppendJsonInt(o, "localH", r_.localH_);
      AppendJsonUInt(o, "resizes", static_cast<uint64_t>(std::max(0, r_.resizes_)));
    }
    return o;
  }

  std::string Network(bool host) const {
    std::string o;
    // SetIcePairTypes fills both names at once and CandidateTypeName never returns an empty text,
    // so testing the local one is enough.
    if (!r_.iceLocal_.empty()) {
      AppendJsonString(o, "iceLocal", r_.iceLocal_);
      AppendJsonString(o, "iceRemote", r_.iceRemote_);
      // One relayed end is enough: "host" with "relay" gives true.
      AppendJsonBool(o, "relayed", r_.iceLocal_ == "relay" || r_.iceRemote_ == "relay");
    }
    const ReportHistogram& rtt = r_.hist_[SessionReport::kRtt];
    // AddSample sets the minimum in the same step that feeds this histogram, so rttMin_ is still
    // -1 while the histogram is empty and must not be written then.
    if (!rtt.Empty()) {
      AppendJsonNumber(o, "rttMinMs", r_.rttMin_, 1);
      AppendPercentile(o, "rttP50Ms", rtt, 0.5, 1);
      AppendPercentile(o, "rttP95Ms", rtt, 0.95, 1);
    }
    if (host) {
      const ReportHistogram& est = r_.hist_[SessionReport::kEstKbps];
      AppendPercentile(o, "estP50Kbps", est, 0.5, 0);
      AppendPercentile(o, "estP95Kbps", est, 0.95, 0);
      // Guards the division. With 1000 messages and 25 lost the result is 25 * 100 / 1000 = 2.5.
      if (r_.msgs_ != 0) {
        AppendJsonNumber(o, "lossPct", static_cast<double>(r_.msgsLost_) * 100 / static_cast<double>(r_.msgs_), 1);
      }
    }
    if (r_.bytesSent_ != 0) AppendJsonUInt(o, "bytesSent", r_.bytesSent_);
    if (r_.bytesReceived_ != 0) AppendJsonUInt(o, "bytesReceived", r_.bytesReceived_);
    return o;
  }

  std::string Funnel() const {
    static const std::pair<const char*, int> kMilestones[] = {{"waitingMs", kMarkWaiting},
                                                              {"approvedMs", kMarkApproved},
                                                              {"iceMs", kMarkIce},
                                                              {"helloMs", kMarkHello},
                                                              {"pictureMs", kMarkPicture}};
    std::string o;
    for (const auto& [key, index] : kMilestones) {
      // Milestones not reached get no key. The others go from microseconds to whole milliseconds,
      // cut and not rounded: 1,234,999 becomes 1234.
      if (r_.marks_[index] >= 0) AppendJsonInt(o, key, r_.marks_[index] / 1000);
    }
    // If SetOutcome was not called, outcome_ still holds its initial kCancelled, which is what a
    // report without a picture then passes on.
    AppendJsonString(o, "outcome", OutcomeText(r_.outcome_, r_.PictureReached()));
    return o;
  }

  // AddToCounter accepts negative deltas, and a negative total cast to unsigned would turn into a
  // huge number, so it is held at 0.
  uint64_t Counter(int index) const { return static_cast<uint64_t>(std::max<int64_t>(0, r_.marks_[index])); }

  std::string Quality(bool host) const {
    std::string o;
    // Rounds to the nearest second: 90,600,000 us plus 500,000 divides down to 91. An end at or
    // before the start gives 0 instead of an unsigned wrap.
    const uint64_t duration = endUs_ > r_.startUs_ ? (endUs_ - r_.startUs_ + 500000) / 1000000 : 0;
    AppendJsonUInt(o, "durationS", duration);
    AppendPercentile(o, "fpsP50", r_.hist_[SessionReport::kFps], 0.5, 1);
    if (!host) {
      AppendPercentile(o, "g2gP50Ms", r_.hist_[SessionReport::kG2gMs], 0.5, 1);
      AppendPercentile(o, "g2gP95Ms", r_.hist_[SessionReport::kG2gMs], 0.95, 1);
      // Without a picture these counts would be zeros that look like flawless viewing, so they are
      // left out altogether.
      if (r_.PictureReached()) {
        AppendJsonUInt(o, "freezes", static_cast<uint64_t>(std::max(0, r_.freezes_)));
        AppendJsonUInt(o, "freezeMaxMs", static_cast<uint64_t>(std::max<int64_t>(0, r_.freezeMaxUs_) / 1000));
        AppendJsonUInt(o, "stops", static_cast<uint64_t>(std::max(0, r_.stops_)));
        AppendJsonUInt(o, "stopsNeverExact", static_cast<uint64_t>(std::max(0, r_.stopsNeverExact_)));
        AppendPercentile(o, "exactP50Ms", r_.hist_[SessionReport::kExactMs], 0.5, 0);
        AppendPercentile(o, "exactP95Ms", r_.hist_[SessionReport::kExactMs], 0.95, 0);
        // The mean of the per-sample shares, each weighing the same however many cells it covered:
        // 0.1 and 0.3 give 0.2. Samples without cells are not in lossyCount_.
        if (r_.lossyCount_ != 0) AppendJsonNumber(o, "lossyShare", r_.lossySum_ / r_.lossyCount_, 3);
      }
    }
    if (r_.mediaBytes_ != 0) {
      AppendJsonNumber(o, "videoByteShare",
                       static_cast<double>(r_.videoBytes_) / static_cast<double>(r_.mediaBytes_), 3);
    }
    AppendJsonUInt(o, "keyframeRequests", Counter(kKeyframeRequests));
    AppendJsonUInt(o, "resyncRequests", Counter(kResyncRequests));
    if (host) {
      AppendJsonUInt(o, "ltrRecoveries", Counter(kLtrRecoveries));
    } else {
      AppendJsonUInt(o, "fecRebuilt", Counter(kFecRebuilt));
      AppendJsonUInt(o, "decodeErrors", Counter(kDecodeErrors));
      // A cap of 0 is a real value and is written; only the initial -1 leaves the key out.
      if (r_.info_.tileCacheCap >= 0) AppendJsonInt(o, "tileCacheCap", r_.info_.tileCacheCap);
    }
    return o;
  }

  std::string Host() const {
    std::string o;
    AppendPercentile(o, "captureMsP50", r_.hist_[SessionReport::kCaptureMs], 0.5, 2);
    AppendPercentile(o, "encodeMsP50", r_.hist_[SessionReport::kEncodeMs], 0.5, 2);
    // Written even when 0, unlike the byte totals in the network section.
    AppendJsonUInt(o, "framesProduced", r_.framesProduced_);
    AppendJsonUInt(o, "ladderSteps", Counter(kLadderSteps));
    AppendJsonUInt(o, "videoScaleChanges", Counter(kVideoScaleChanges));
    AppendJsonUInt(o, "accessLost", Counter(kAccessLost));
    return o;
  }

  std::string End() const {
    std::string o;
    // endedBy_ starts as kUser, so outcomeSet_ goes along to tell that initial value from a
    // recorded one.
    AppendJsonString(o, "by", EndedByText(r_.endedBy_, r_.outcomeSet_));
    AppendJsonUInt(o, "reconnects", std::min<uint64_t>(Counter(kReconnects), 100));
    AppendJsonString(o, "reconnectResult", ReconnectResultText(r_.reconnectResult_));
    AppendJsonUInt(o, "heldKeysReleased", std::min<uint64_t>(Counter(kHeldKeysReleased), 1000));
    return o;
  }

  std::string Timeline() const {
    std::string out = "[";
    bool first = true;
    for (size_t i = 0; i < r_.timeline_.size(); ++i) {
      const TimelineBucket& b = r_.timeline_[i];
      // Buckets without samples are skipped, which also keeps n above zero below. Rows can
      // therefore have gaps, and a freeze in a skipped bucket shows only in the totals.
      if (b.samples == 0) continue;
      if (!first) out += ',';
      first = false;
      const double n = b.samples;
      // A row holds the start second, mean fps, mean kbps, mean rtt, freezes and lossy percent.
      // Bucket 2 with 10 samples, an fpsSum of 590 and a lossySum of 0.5 starts with 20 and 59.0
      // and ends with 5.0. The rtt is divided by its own count, since samples without one would
      // pull the mean down.
      out += "[" + std::to_string(i * 10) + "," + FormatFixed(b.fpsSum / n, 1) + "," + FormatFixed(b.kbpsSum / n, 0) +
             "," + FormatFixed(b.rttSamples == 0 ? 0.0 : b.rttSum / b.rttSamples, 1) + "," +
             std::to_string(std::clamp(b.freezes, 0, 1000)) + "," + FormatFixed(b.lossySum * 100 / n, 1) + "]";
    }
    return out + "]";
  }

  const SessionReport& r_;
  const uint64_t endUs_;
};

std::string SessionReport::Build(uint64_t nowUs) const {
  // A report that never got both parts of its ticket through SetTicket is dropped without a log
  // line.
  if (sessionRef_.empty() || token_.empty()) return "";
  // A ticket the report cannot carry as it is would make the server refuse the report later;
  // refusing it here says why.
  if (!IsReportText(sessionRef_, kMaxSessionRefLength) || !IsReportText(token_, kMaxTokenLength)) {
    Log(kLogWarn, kTag, "Session report dropped: its report ticket holds characters or a length the report cannot carry.");
    return "";
  }
  const SessionReportJson json(*this, nowUs);
  // The full text is tried first, and the timeline is the part given up when it is too large,
  // since it grows with the session's length. A text of exactly kMaxReportBytes still passes.
  std::string text = json.Write(true);
  if (text.size() <= kMaxReportBytes) return text;
  text = json.Write(false);
  if (text.size() <= kMaxReportBytes) return text;
  Log(kLogWarn, kTag, "Session report dropped: larger than 16384 bytes even without its timeline.");
  return "";
}

}  // namespace quennix
