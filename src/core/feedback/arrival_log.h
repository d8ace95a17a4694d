#pragma once
// The viewer's record of sequenced arrivals, turned into TransportFeedback in batches.
#include <cstdint>
#include <vector>

#include "core/feedback/transport_feedback.h"

namespace quennix {

class ArrivalLog {
 public:
  static constexpr uint64_t kDefaultReorderWindowMicros = 20000;
  static constexpr uint32_t kArrivalsPerFeedback = 30;
  static constexpr uint64_t kFeedbackIntervalMicros = 50000;

  // A seq below the next base (already reported or given up) is ignored. Numbers wrap: "below"
  // means up to 2^31 before it.
  void OnArrival(uint32_t seq, uint64_t time);
  bool FeedbackDue(uint64_t now) const;
  // True when the feedback reports at least one arrival.
  bool BuildFeedback(TransportFeedback& out, uint64_t now);

  // 0 switches the reorder hold off.
  void SetReorderWindow(uint64_t micros) { reorderWindow_ = micros; }
  uint64_t ReorderWindow() const { return reorderWindow_; }
  uint32_t NextBase() const { return nextBase_; }
  size_t Pending() const { return arrivals_.size(); }

 private:
  struct Arrival {
    uint32_t seq;
    uint64_t time;
  };

  // Distance of a pending arrival from the next base: below 2^31 for every arrival kept.
  uint32_t Offset(uint32_t seq) const { return seq - nextBase_; }
  size_t HoldPoint(uint32_t baseOffset, uint64_t now, uint32_t& stopOffset) const;
  void Encode(uint32_t baseOffset, uint32_t stopOffset, size_t walked, TransportFeedback& out) const;

  static constexpr uint32_t kStartSlack = 64;

  std::vector<Arrival> arrivals_;
  bool started_ = false;
  uint32_t nextBase_ = 1;
  uint32_t highestSeq_ = 0;
  uint64_t lastFeedbackTime_ = 0;
  uint64_t reorderWindow_ = kDefaultReorderWindowMicros;
  uint32_t arrivalsSinceFeedback_ = 0;
};

}  // namespace quennix
