/*
 * Sorts weighted samples into buckets that widen with each decade, and answers percentiles by
 * summing counts from the lowest bucket up, so a result is a bucket edge rather than an exact
 * sample.
 */
#include "telemetry/report_histogram.h"

#include <algorithm>
#include <cmath>

namespace quennix {

int ReportHistogram::BucketOf(double x) {
  if (x <= 0) return 0;
  if (x < 10) return std::min(static_cast<int>(std::floor(10 * x)), 99);
  // Decades from 10 up: 90 buckets each, the first decade's width 1.
  double low = 10, width = 1;
  // For example, 250 reaches first = 190, low = 100, width = 10 and lands in bucket 190 + 15 =
  // 205, which BucketValue turns back into 250.
  for (int first = 100; first < 550; first += 90, low *= 10, width *= 10) {
    if (x < low * 10) return first + std::min(static_cast<int>(std::floor((x - low) / width)), 89);
  }
  return 550;
}

void ReportHistogram::Add(double x, uint64_t weight) {
  if (!std::isfinite(x) || weight == 0) return;
  counts_[BucketOf(x)] += weight;
  counts_[kBuckets] += weight;
}

double ReportHistogram::BucketValue(int i) {
  if (i < 100) return i / 10.0;
  if (i >= 550) return 1000000;
  const int decade = (i - 100) / 90;
  const double base = std::pow(10.0, decade + 1);
  return ((i - 100) % 90) * base / 10 + base;
}

std::optional<double> ReportHistogram::Percentile(double q) const {
  const uint64_t total = counts_[kBuckets];
  if (total == 0) return std::nullopt;
  // The small subtraction absorbs rounding: 100 * 0.07 comes out just above 7 and would otherwise
  // be raised to rank 8.
  double rank = std::ceil(static_cast<double>(total) * q - 1e-9);
  rank = std::clamp(rank, 1.0, static_cast<double>(total));
  uint64_t sum = 0;
  for (int i = 0; i < kBuckets; ++i) {
    sum += counts_[i];
    if (static_cast<double>(sum) >= rank) return BucketValue(i);
  }
  return 1000000.0;
}

}  // namespace quennix
