#pragma once
// A fixed-size log-linear histogram (about 10 % resolution from 0.1 to a million) for the
// session report: adding costs a bucket computation and never allocates.
#include <array>
#include <cstdint>
#include <optional>

namespace quennix {

class ReportHistogram {
 public:
  static constexpr int kBuckets = 551;  // 0..549 ranges, 550 overflow

  // Ignores NaN, infinities and a weight of 0.
  void Add(double x, uint64_t weight = 1);
  // The lower edge of bucket i.
  static double BucketValue(int i);
  static int BucketOf(double x);
  // The value at fraction q of the total weight; nothing while the histogram is empty.
  std::optional<double> Percentile(double q) const;

  bool Empty() const { return counts_[kBuckets] == 0; }
  uint64_t Total() const { return counts_[kBuckets]; }
  uint64_t Count(int bucket) const { return counts_[bucket]; }

 private:
  std::array<uint64_t, kBuckets + 1> counts_{};  // the buckets, then the total weight
};

}  // namespace quennix
