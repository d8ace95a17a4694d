#include "core/feedback/arrival_log.h"

#include <algorithm>
#include <limits>

namespace quennix {

// Everything below works on distances from the next base (Offset), never on raw numbers, so the
// wrap of the u32 counter changes nothing: arrivals are kept only when they lie less than 2^31
// ahead of the next base, and every index into the feedback is checked against its size.
void ArrivalLog::OnArrival(uint32_t seq, uint64_t time) {
  // A numbering that does not begin at the next base (a host whose counter started elsewhere)
  // is taken up from its first arrival, with room for a few earlier numbers still on their way;
  // numbers it reports that the host never sent are ignored there.
  if (!started_ && Offset(seq) >= 0x80000000u) {
    nextBase_ = seq - kStartSlack;
    highestSeq_ = nextBase_ - 1;
  }
  started_ = true;
  if (Offset(seq) >= 0x80000000u) return;
  // With no arrival pending, highest seq is next base - 1, so the first arrival always raises it.
  if (arrivals_.empty() || Offset(seq) > Offset(highestSeq_)) highestSeq_ = seq;
  arrivals_.push_back({seq, time});
  ++arrivalsSinceFeedback_;
}

bool ArrivalLog::FeedbackDue(uint64_t now) const {
  if (arrivals_.empty()) return false;
  return arrivalsSinceFeedback_ >= kArrivalsPerFeedback ||
         now - lastFeedbackTime_ >= kFeedbackIntervalMicros;
}

bool ArrivalLog::BuildFeedback(TransportFeedback& out, uint64_t now) {
  if (arrivals_.empty()) return false;
  arrivalsSinceFeedback_ = 0;
  const uint32_t span = Offset(highestSeq_) + 1;  // at most 2^31
  const uint32_t baseOffset = span > kFeedbackMaxCount ? span - kFeedbackMaxCount : 0;
  // Stable, so of two arrivals of one seq the first received is the one reported.
  std::stable_sort(arrivals_.begin(), arrivals_.end(),
                   [this](const Arrival& a, const Arrival& b) { return Offset(a.seq) < Offset(b.seq); });
  uint32_t stopOffset = span;  // one past the last number covered
  const size_t walked = HoldPoint(baseOffset, now, stopOffset);
  if (stopOffset == baseOffset) return false;  // everything held: nothing to report yet
  Encode(baseOffset, stopOffset, walked, out);
  arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<ptrdiff_t>(walked));
  nextBase_ += stopOffset;
  lastFeedbackTime_ = now;
  return !out.deltas.empty();
}

// A gap (a number not yet arrived) may be reported missing only once an arrival after it is older
// than the reorder window: until then the late message may still come. The age of a gap is the
// age of the earliest arrival among the later numbers, the moment the gap became visible. Returns
// how many sorted arrivals the feedback covers; stopOffset becomes one past the last number it
// covers.
size_t ArrivalLog::HoldPoint(uint32_t baseOffset, uint64_t now, uint32_t& stopOffset) const {
  if (reorderWindow_ == 0) return arrivals_.size();
  std::vector<uint64_t> earliestFrom(arrivals_.size());
  uint64_t earliest = std::numeric_limits<uint64_t>::max();
  for (size_t i = arrivals_.size(); i-- > 0;) {
    earliest = std::min(earliest, arrivals_[i].time);
    earliestFrom[i] = earliest;
  }
  uint32_t expected = baseOffset;
  for (size_t i = 0; i < arrivals_.size(); ++i) {
    const uint32_t offset = Offset(arrivals_[i].seq);  // below 2^31: offset + 1 cannot wrap
    if (offset > expected && now - std::min(now, earliestFrom[i]) < reorderWindow_) {
      stopOffset = expected;
      return i;
    }
    expected = std::max(expected, offset + 1);
  }
  return arrivals_.size();
}

// Each delta is taken against the previously encoded time (not the previous true time), so the
// truncation to 250-microsecond units never adds up across a feedback.
void ArrivalLog::Encode(uint32_t baseOffset, uint32_t stopOffset, size_t walked, TransportFeedback& out) const {
  out.base = nextBase_ + baseOffset;
  out.arrived.assign(static_cast<size_t>(stopOffset - baseOffset), false);
  out.referenceTime = 0;
  out.deltas.clear();
  uint64_t encoded = 0;
  bool havePrevious = false;
  uint32_t previousSeq = 0;
  for (size_t i = 0; i < walked; ++i) {
    const Arrival& a = arrivals_[i];
    const uint32_t offset = Offset(a.seq);
    if (offset < baseOffset || (havePrevious && a.seq == previousSeq)) continue;
    const size_t index = offset - baseOffset;
    if (index >= out.arrived.size()) break;  // sorted: nothing later is covered either
    out.arrived[index] = true;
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
