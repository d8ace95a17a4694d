/*
 * Checks how a session's samples, milestones, sizes and outcome become one JSON report, and how a
 * histogram groups values for percentiles. The tests that build a report set a ticket first, then
 * search the text from Build for exact fragments, so number format and the order of neighbouring
 * fields count as well as the values. Build can be called again after more input, and two tests
 * rely on that.
 */
#include "telemetry/session_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quennix {
namespace {

constexpr uint64_t kStart = 1000000000;
constexpr uint64_t kSecond = 1000000;

// Buckets widen with the value: steps of 0.1 below 10, of 1 below 100, of 10 below 1000 and so on.
// A bucket's value is its lower edge: 1234 is in the steps of 100 that start at bucket 280, so it
// lands in 280 + (12 - 10) = 282 and reads back as 1200. Negative values go to bucket 0, and those
// from 1000000 up share bucket 550.
TEST(ReportHistogramTest, BucketsAndTheirValues) {
  struct Case {
    double x;
    int bucket;
    double value;
  } cases[] = {
      {0.05, 0, 0},      {9.99, 99, 9.9},        {10, 100, 10},           {37.5, 127, 37},
      {150, 195, 150},   {999999, 549, 990000},  {1000000, 550, 1000000}, {5000000, 550, 1000000},
      {-3, 0, 0},        {0, 0, 0},              {99.99, 189, 99},        {1234, 282, 1200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportHistogram::BucketOf(c.x), c.bucket) << c.x;
    EXPECT_DOUBLE_EQ(ReportHistogram::BucketValue(c.bucket), c.value) << c.x;
    ReportHistogram h;
    h.Add(c.x);
    EXPECT_EQ(h.Count(c.bucket), 1u) << c.x;
  }
}

TEST(ReportHistogramTest, IgnoresNonFiniteAndWeightlessValues) {
  ReportHistogram h;
  h.Add(std::nan(""));
  h.Add(std::numeric_limits<double>::infinity());
  h.Add(-std::numeric_limits<double>::infinity());
  h.Add(5, 0);
  EXPECT_TRUE(h.Empty());
  EXPECT_FALSE(h.Percentile(0.5).has_value());
}

// The weights add up to 11. The 0.95 rank is 10.45, which has to go up to 11 to reach 500, since
// the first ten ranks belong to 20.
TEST(ReportHistogramTest, PercentilesWalkTheWeights) {
  ReportHistogram h;
  h.Add(20, 10);
  h.Add(500);
  EXPECT_EQ(h.Percentile(0.5), 20.0);
  EXPECT_EQ(h.Percentile(0.95), 500.0);
  EXPECT_EQ(h.Percentile(0), 20.0);  // the rank is at least 1
  EXPECT_EQ(h.Percentile(1), 500.0);
  EXPECT_EQ(h.Total(), 11u);
}

SessionReport MakeReport(int side) {
  SystemInfo info;
  info.side = side;
  return SessionReport(info, kStart);
}

TEST(SessionReportTest, RoundTripsWithoutAValueLeaveRttAloneButCountTheSample) {
  SessionReport r = MakeReport(0);
  ReportSample s;
  s.rttMs = 12;
  s.bytesSent = 1000;
  r.AddSample(s, kStart + kSecond);
  s.rttMs = 0;
  r.AddSample(s, kStart + 2 * kSecond);
  s.rttMs = -1;
  r.AddSample(s, kStart + 3 * kSecond);
  const TimelineBucket* b = r.TimelineBucketAt(kStart);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->samples, 3u);
  EXPECT_EQ(b->rttSamples, 1u);
  EXPECT_DOUBLE_EQ(b->rttSum, 12);
  r.SetTicket("ref", "tok");
  const std::string json = r.Build(kStart + 4 * kSecond);
  EXPECT_NE(json.find("\"rttMinMs\":12,\"rttP50Ms\":12,\"rttP95Ms\":12"), std::string::npos) << json;
  EXPECT_NE(json.find("\"bytesSent\":3000"), std::string::npos) << json;
}

TEST(SessionReportTest, SecondsBeforeThePictureCountOnlyInTotalsAndTimeline) {
  SessionReport r = MakeReport(1);
  ReportSample s;
  s.fps = 30;
  s.bytesReceived = 500;
  s.lossyCells = 5;
  s.totalCells = 10;
  r.AddSample(s, kStart + kSecond);
  r.SetTicket("ref", "tok");
  std::string json = r.Build(kStart + 2 * kSecond);
  EXPECT_EQ(json.find("fpsP50"), std::string::npos) << json;
  EXPECT_EQ(json.find("lossyShare"), std::string::npos) << json;
  // The row starts at second 0 with 30 fps; the 4 is 500 bytes in kilobits, and the closing 50 is
  // 5 lossy cells of 10 in percent.
  EXPECT_NE(json.find("\"timeline\":[[0,30,4,0,0,50]]"), std::string::npos) << json;

  r.MarkMilestone(kMarkPicture, kStart + kSecond);
  r.AddSample(s, kStart + 2 * kSecond);
  json = r.Build(kStart + 3 * kSecond);
  EXPECT_NE(json.find("\"fpsP50\":30"), std::string::npos) << json;
  EXPECT_NE(json.find("\"lossyShare\":0.5"), std::string::npos) << json;
  EXPECT_NE(json.find("\"bytesReceived\":1000"), std::string::npos) << json;
}

TEST(SessionReportTest, TimelineCoversTheFirstTenMinutesOnly) {
  SessionReport r = MakeReport(0);
  EXPECT_EQ(r.TimelineBucketAt(kStart - 1), nullptr);
  // Second 599 still has a bucket and second 600 has none. The lookup itself makes the bucket, as
  // no sample was added yet.
  EXPECT_NE(r.TimelineBucketAt(kStart + 599 * kSecond), nullptr);
  EXPECT_EQ(r.TimelineBucketAt(kStart + 600 * kSecond), nullptr);
  ReportSample s;
  s.bytesSent = 7;
  r.AddSample(s, kStart + 700 * kSecond);  // totals still count
  r.AddSample(s, kStart - kSecond);
  r.SetTicket("ref", "tok");
  const std::string json = r.Build(kStart + 701 * kSecond);
  EXPECT_NE(json.find("\"bytesSent\":14"), std::string::npos) << json;
  EXPECT_NE(json.find("\"timeline\":[]"), std::string::npos) << json;  // grown buckets without samples are skipped
}

TEST(SessionReportTest, MilestonesAndOutcomeAreWrittenOnce) {
  SessionReport r = MakeReport(1);
  r.MarkMilestone(kMarkIce, kStart + 2 * kSecond);
  r.MarkMilestone(kMarkIce, kStart + 5 * kSecond);
  r.MarkMilestone(kMarkWaiting, kStart - kSecond);
  EXPECT_EQ(r.Mark(kMarkIce), static_cast<int64_t>(2 * kSecond));
  // A mark before the start is held at 0, an unset one reads -1, and kKeyframeRequests reads 0
  // though nothing set it.
  EXPECT_EQ(r.Mark(kMarkWaiting), 0);
  EXPECT_EQ(r.Mark(kMarkReserved), -1);
  EXPECT_EQ(r.Mark(kKeyframeRequests), 0);
  r.SetOutcome(SessionOutcome::kHostLeft, SessionEndedBy::kPeer, kStart + 10 * kSecond, ReconnectResult::kNone);
  r.SetOutcome(SessionOutcome::kError, SessionEndedBy::kError, kStart + 20 * kSecond, ReconnectResult::kFailed);
  r.SetTicket("ref", "tok");
  const std::string json = r.Build(kStart + 30 * kSecond);
  EXPECT_NE(json.find("\"outcome\":\"host_left\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"by\":\"peer\""), std::string::npos) << json;
  // The duration runs to the first SetOutcome, not to the second or to Build. The comma keeps 100
  // or 10.5 from matching.
  EXPECT_NE(json.find("\"durationS\":10,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"reconnectResult\":\"none\""), std::string::npos) << json;
}

TEST(SessionReportTest, LocalSizeRoundsToSixteenAndCountsRealResizes) {
  SessionReport r = MakeReport(1);
  r.SetTicket("ref", "tok");
  auto screen = [&] {
    const std::string json = r.Build(kStart);
    const size_t at = json.find("\"screen\":");
    return at == std::string::npos ? std::string() : json.substr(at, json.find('}', at) - at + 1);
  };
  // Sides go to the nearest multiple of 16, so 719 becomes 720 and, further down, 7 becomes 0. The
  // first size is not a resize.
  r.SetLocalSize(1277, 719);
  EXPECT_EQ(screen(), "\"screen\":{\"localW\":1280,\"localH\":720,\"resizes\":0}");
  r.SetLocalSize(1280, 720);
  r.SetLocalSize(1275, 727);  // the same rounded size
  EXPECT_EQ(screen(), "\"screen\":{\"localW\":1280,\"localH\":720,\"resizes\":0}");
  r.SetLocalSize(7, 100);
  EXPECT_EQ(screen(), "\"screen\":{\"localW\":0,\"localH\":96,\"resizes\":1}");
  r.SetRemoteSize(1920, 1080);
  EXPECT_EQ(screen(), "\"screen\":{\"remoteW\":1920,\"remoteH\":1080,\"localW\":0,\"localH\":96,\"resizes\":1}");
}

TEST(SessionReportTest, FreezesStopsAndLatencies) {
  SessionReport r = MakeReport(1);
  r.MarkMilestone(kMarkPicture, kStart);
  TimelineSnapshot snap;
  snap.freezes = {{static_cast<int64_t>(kStart + 3 * kSecond), 400000}, {static_cast<int64_t>(kStart + 15 * kSecond), 900000}};
  // The middle number is microseconds, or -1 for a stop that never became exact; the other two
  // give 250 ms and 750 ms.
  snap.stops = {{0, 250000, 0}, {0, -1, 4}, {0, 750000, 0}};
  r.AddFreezes(snap);
  uint32_t counts[40] = {};
  // The index is the latency in milliseconds. Of four counts the median is the second, 16, and the
  // 95th percentile the fourth, 33.
  counts[16] = 3;
  counts[33] = 1;
  r.AddLatencyCounts(counts, 40);
  ReportSample s;
  r.AddSample(s, kStart + kSecond);
  // A timeline row needs a sample, so each ten-second span with a freeze gets one: the freeze at 3
  // s shows in row 0, the one at 15 s in row 10.
  r.AddSample(s, kStart + 11 * kSecond);
  r.SetTicket("ref", "tok");
  const std::string json = r.Build(kStart + 20 * kSecond);
  EXPECT_NE(json.find("\"g2gP50Ms\":16,\"g2gP95Ms\":33,\"freezes\":2,\"freezeMaxMs\":900,\"stops\":3,"
                      "\"stopsNeverExact\":1,\"exactP50Ms\":250,\"exactP95Ms\":750"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"timeline\":[[0,0,0,0,1,0],[10,0,0,0,1,0]]"), std::string::npos) << json;
}

TEST(SessionReportTest, CandidateTypeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"host", "host"}, {"srflx", "srflx"}, {"prflx", "prflx"}, {"relay", "relay"},
      {"Relay", "unknown"}, {"none", "unknown"}, {"", "unknown"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CandidateTypeName(in), out) << in;
}

}  // namespace
}  // namespace quennix
