#pragma once
// The viewer's record of sequenced arrivals, turned into TransportFeedback in batches.
#include <cstdint>
#include <vector>

#include "core/transport_feedback.h"

namespace quennix {

class ArrivalLog {
 public:
  static constexpr uint64_t kDefaultReorderWindowMicros = 20000;
  static constexpr uint32_t kArrivalsPerFeedback = 30;
  static constexpr uint64_t kFeedbackIntervalMicros = 50000;

  // A seq below the next base (already reported or given up) is ignored.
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

  size_t HoldPoint(uint32_t base, uint64_t now, uint32_t& end) const;
  void Encode(uint32_t base, uint32_t end, size_t walked, TransportFeedback& out) const;

  std::vector<Arrival> arrivals_;
  uint32_t nextBase_ = 1;
  uint32_t highestSeq_ = 0;
  uint64_t lastFeedbackTime_ = 0;
  uint64_t reorderWindow_ = kDefaultReorderWindowMicros;
  uint32_t arrivalsSinceFeedback_ = 0;
};

}  // namespace quennix
