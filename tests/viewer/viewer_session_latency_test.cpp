// The latency figures and their log line.
#include <gtest/gtest.h>

#include "viewer/latency_stats.h"

namespace quennix {
namespace {

// Checks the viewer's latency arithmetic and the text built from it. AddSample folds each new
// figure into the running statistics: the first sample becomes the average, and each later one
// moves it by a twentieth, so 30 then 50 gives 0.95 * 30 + 0.05 * 50 = 31. FormatLatencyLine then
// prints those fields.
TEST(ViewerSessionLatencyTest, AverageMinimumAndMaximumFollowTheSamples) {
  LatencyStats s;
  EXPECT_EQ(s.minMs, 9999.0);
  s.AddSample(30);
  EXPECT_EQ(s.avgMs, 30);
  s.AddSample(50);
  EXPECT_DOUBLE_EQ(s.avgMs, 31);
  EXPECT_EQ(s.latencyMs, 50);
  EXPECT_EQ(s.minMs, 30);
  EXPECT_EQ(s.maxMs, 50);
  s.AddSample(10);
  EXPECT_EQ(s.minMs, 10);
  EXPECT_EQ(s.maxMs, 50);
}

TEST(ViewerSessionLatencyTest, LatencyIsNeverNegative) {
  struct Case {
    uint64_t capture;
    int64_t offset;
    uint64_t now;
    uint64_t expected;
  };
  // The result is now minus (capture + offset), held at zero: 31000 - (100000 - 90000) = 21000.
  // The sum may go negative: 0 - (5 - 10) = 5.
  for (const Case& c : {Case{1000, 0, 31000, 30000}, Case{1000, 500, 31000, 29500}, Case{40000, 0, 31000, 0},
                        Case{1000, 40000, 31000, 0}, Case{100000, -90000, 31000, 21000}, Case{5, -10, 0, 5}}) {
    EXPECT_EQ(LatencyMicros(c.capture, c.offset, c.now), c.expected) << c.capture << " " << c.offset << " " << c.now;
  }
}

TEST(ViewerSessionLatencyTest, LineUsesTheStreamsDefaultNumberForm) {
  LatencyStats s;
  s.AddSample(12.5);
  s.AddSample(1.0 / 3.0);
  s.rttMs = 2;
  EXPECT_EQ(FormatLatencyLine("Pavix Frame", 7, s),
            "[GLASS-TO-GLASS LATENCY] Pavix Frame #7 | Latency: 0.333333 ms | Avg: 11.8917 ms | Min: 0.333333 ms | "
            "Max: 12.5 ms | RTT: 2 ms");
}

}  // namespace
}  // namespace quennix
