#pragma once
// Per-millisecond latency counts. Bucket i counts samples of i milliseconds (truncated) and the last
// bucket everything from 10 seconds up. Adding is one atomic increment; the statistics writer takes
// each second's counts by exchanging every bucket with zero, so a concurrent add is never lost.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quennix {

class LatencyHistogram {
 public:
  static constexpr size_t kBuckets = 10001;
  using Counts = std::array<uint32_t, kBuckets>;

  // min(10000, truncate(max(0, ms))).
  static size_t BucketForMs(double ms);
  // min(10000, us / 1000) for a non-negative latency in microseconds.
  static size_t BucketForMicros(int64_t us);

  void Add(size_t bucket) {
    buckets_[bucket < kBuckets ? bucket : kBuckets - 1].fetch_add(1, std::memory_order_relaxed);
  }

  // Moves every count into out and leaves the bucket at zero.
  void TakeInto(Counts& out);

 private:
  std::array<std::atomic<uint32_t>, kBuckets> buckets_{};
};

// The bucket (milliseconds) at which the running count first reaches ceil(total x q - 1e-9), clamped
// to 1..total; -1 when there are no samples.
int HistogramPercentile(const uint32_t* counts, size_t bucketCount, double q);

}  // namespace quennix
