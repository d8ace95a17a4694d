/*
 * Sorts latencies into millisecond buckets, hands the counts over while resetting them, and reads
 * percentiles from such counts.
 */
#include "core/stats/latency_histogram.h"

#include <algorithm>
#include <cmath>

namespace quennix {

size_t LatencyHistogram::BucketForMs(double ms) {
  if (!(ms > 0)) return 0;  // negative and NaN
  // Tested before the cast, since converting a double too large for size_t is undefined.
  if (ms >= static_cast<double>(kBuckets - 1)) return kBuckets - 1;
  return static_cast<size_t>(ms);
}

size_t LatencyHistogram::BucketForMicros(int64_t us) {
  if (us <= 0) return 0;
  return static_cast<size_t>(std::min<int64_t>(kBuckets - 1, us / 1000));
}

void LatencyHistogram::TakeInto(Counts& out) {
  for (size_t i = 0; i < kBuckets; ++i) out[i] = buckets_[i].exchange(0, std::memory_order_relaxed);
}

int HistogramPercentile(const uint32_t* counts, size_t bucketCount, double q) {
  uint64_t total = 0;
  for (size_t i = 0; i < bucketCount; ++i) total += counts[i];
  if (total == 0) return -1;
  // 100 x 0.07 gives 7.000000000000001 in doubles; without the 1e-9 its ceiling would be 8, not 7.
  const double wanted = std::ceil(static_cast<double>(total) * q - 1e-9);
  // The negated test also sends a NaN to 1.
  const uint64_t target = !(wanted >= 1) ? 1 : std::min<uint64_t>(total, static_cast<uint64_t>(wanted));
  uint64_t running = 0;
  for (size_t i = 0; i < bucketCount; ++i) {
    running += counts[i];
    if (running >= target) return static_cast<int>(i);
  }
  return static_cast<int>(bucketCount) - 1;
}

}  // namespace quennix
