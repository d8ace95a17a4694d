#include "core/arrival_log.h"

#include <algorithm>
#include <limits>

namespace quennix {

void ArrivalLog::OnArrival(uint32_t seq, uint64_t time) {
  if (seq < nextBase_) return;
  arrivals_.push_back({seq, time});
  ++arrivalsSinceFeedback_;
  highestSeq_ = std::max(highestSeq_, seq);
}

bool ArrivalLog::FeedbackDue(uint64_t now) const {
  if (arrivals_.empty()) return false;
  return arrivalsSinceFeedback_ >= kArrivalsPerFeedback ||
         now - lastFeedbackTime_ >= kFeedbackIntervalMicros;
}

bool ArrivalLog::BuildFeedback(TransportFeedback& out, uint64_t now) {
  if (arrivals_.empty()) return false;
  arrivalsSinceFeedback_ = 0;
  uint32_t base = nextBase_;
  if (highestSeq_ - nextBase_ + 1 > kFeedbackMaxCount) base = highestSeq_ - (kFeedbackMaxCount - 1);
  // Stable, so of two arrivals of one seq the first received is the one reported.
  std::stable_sort(arrivals_.begin(), arrivals_.end(),
                   [](const Arrival& a, const Arrival& b) { return a.seq < b.seq; });
  uint32_t end = highestSeq_;
  const size_t walked = HoldPoint(base, now, end);
  if (end + 1 == base) return false;  // everything held: nothing to report yet
  Encode(base, end, walked, out);
  arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<ptrdiff_t>(walked));
  nextBase_ = end + 1;
  lastFeedbackTime_ = now;
  return !out.deltas.empty();
}

// A gap (a number not yet arrived) may be reported missing only once an arrival after it is older
// than the reorder window: until then the late message may still come. The age of a gap is the
// age of the earliest arrival among the later numbers, the moment the gap became visible. Returns
// how many sorted arrivals the feedback covers; end becomes the last number it covers.
size_t ArrivalLog::HoldPoint(uint32_t base, uint64_t now, uint32_t& end) const {
  if (reorderWindow_ == 0) return arrivals_.size();
  std::vector<uint64_t> earliestFrom(arrivals_.size());
  uint64_t earliest = std::numeric_limits<uint64_t>::max();
  for (size_t i = arrivals_.size(); i-- > 0;) {
    earliest = std::min(earliest, arrivals_[i].time);
    earliestFrom[i] = earliest;
  }
  uint32_t expected = base;
  for (size_t i = 0; i < arrivals_.size(); ++i) {
    const uint32_t seq = arrivals_[i].seq;
    if (seq > expected && now - std::min(now, earliestFrom[i]) < reorderWindow_) {
      end = expected - 1;
      return i;
    }
    expected = std::max(expected, seq + 1);
  }
  return arrivals_.size();
}

// Each delta is taken against the previously encoded time (not the previous true time), so the
// truncation to 250-microsecond units never adds up across a feedback.
void ArrivalLog::Encode(uint32_t base, uint32_t end, size_t walked, TransportFeedback& out) const {
  out.base = base;
  out.arrived.assign(static_cast<size_t>(end - base) + 1, false);
  out.referenceTime = 0;
  out.deltas.clear();
  uint64_t encoded = 0;
  bool havePrevious = false;
  uint32_t previousSeq = 0;
  for (size_t i = 0; i < walked; ++i) {
    const Arrival& a = arrivals_[i];
    if (a.seq < base || (havePrevious && a.seq == previousSeq)) continue;
    out.arrived[a.seq - base] = true;
    if (!havePrevious) {
      out.referenceTime = a.time;
      out.deltas.push_back(0);
      encoded = a.time;
    } else {
      const int64_t diff = static_cast<int64_t>(a.time - encoded);
      const int64_t units = std::clamp<int64_t>(diff / kFeedbackDeltaUnitMicros, -32768, 32767);
      out.deltas.push_back(static_cast<int16_t>(units));
      encoded += static_cast<uint64_t>(units * kFeedbackDeltaUnitMicros);
    }
    havePrevious = true;
    previousSeq = a.seq;
  }
}

}  // namespace quennix
