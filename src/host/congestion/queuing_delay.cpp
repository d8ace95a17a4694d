#include "host/congestion/queuing_delay.h"

#include <algorithm>

namespace quennix {

namespace {
constexpr size_t kRecentCount = 8;
constexpr uint64_t kRecentUs = 200000;
constexpr uint64_t kBucketUs = 1000000;
constexpr uint64_t kHistoryUs = 30000000;
}  // namespace

double QueuingDelay::Update(uint64_t sendUs, uint64_t arrivalUs) {
  // Different clocks: the difference is taken modulo 2^64 and read as signed.
  const int64_t d = static_cast<int64_t>(arrivalUs - sendUs);

  const Sample sample{arrivalUs, d, nextOrder_++};
  recent_.push_back(sample);
  while (!recentMinima_.empty() && recentMinima_.back().delayUs >= d) recentMinima_.pop_back();
  recentMinima_.push_back(sample);
  while (recent_.size() > kRecentCount && recent_.front().arrivalUs + kRecentUs < arrivalUs) {
    if (recentMinima_.front().order == recent_.front().order) recentMinima_.pop_front();
    recent_.pop_front();
  }

  // Signed, so that a message arriving before the newest bucket's start still lowers it.
  if (!buckets_.empty() && static_cast<int64_t>(arrivalUs - buckets_.back().arrivalUs) < int64_t{kBucketUs}) {
    buckets_.back().delayUs = std::min(buckets_.back().delayUs, d);
  } else {
    buckets_.push_back({arrivalUs, d});
  }
  bool dropped = false;
  while (buckets_.size() > 1 && buckets_.front().arrivalUs + kHistoryUs < arrivalUs) {
    buckets_.pop_front();
    dropped = true;
  }
  // Buckets only ever get lower, so the long minimum needs a rescan only when one leaves.
  if (dropped || buckets_.size() == 1) {
    longMinimum_ = buckets_.front().delayUs;
    for (const auto& b : buckets_) longMinimum_ = std::min(longMinimum_, b.delayUs);
  } else {
    longMinimum_ = std::min(longMinimum_, d);
  }
  delayMs_ = static_cast<double>(recentMinima_.front().delayUs - longMinimum_) / 1000.0;
  return delayMs_;
}

}  // namespace quennix
