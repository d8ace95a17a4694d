/*
 * Checks the statistics from the bottom up: percentiles and buckets of the latency histogram, then
 * the present tracker, then SessionStats with its periodic writer. The tracker tests feed change
 * reports and presents with made-up times in microseconds, so they need no waiting; a host time
 * plus kOffset gives the viewer time. The last two tests start the real writer and run for
 * seconds. They compare what the sample callback receives with what was counted, and the final one
 * also adds what is left in the counters after Stop.
 */
#include "core/stats/session_stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/stats/latency_histogram.h"
#include "core/stats/present_tracker.h"

namespace quennix {
namespace {

using Tracker = SessionStats::PresentTracker;

// The expected value is the index of the bucket that holds the sample of rank p x n, rounded up.
// With 98 samples in bucket 10 and 2 in bucket 10000, rank 50 and rank 95 fall in bucket 10 and
// rank 99 in bucket 10000; with 99 and 1, rank 99 is still in bucket 10. No samples give -1, which
// differs from a real result of bucket 0.
TEST(HistogramPercentileTest, Cases) {
  struct Bucket {
    size_t index;
    uint32_t count;
  };
  struct Case {
    const char* what;
    std::vector<Bucket> buckets;
    int p50, p95, p99;
  } cases[] = {
      {"no samples", {}, -1, -1, -1},
      {"one sample of 12.7 ms", {{12, 1}}, 12, 12, 12},
      {"one sample from 10 s up", {{10000, 1}}, 10000, 10000, 10000},
      {"one overflow among 99 fast", {{10, 99}, {10000, 1}}, 10, 10, 10},
      {"two overflows among 98 fast", {{10, 98}, {10000, 2}}, 10, 10, 10000},
      {"exact 95 of 100 is not rounded up", {{1, 95}, {2, 5}}, 1, 1, 2},
      {"bucket 0 counts", {{0, 3}, {7, 1}}, 0, 7, 7},
  };
  for (const Case& c : cases) {
    LatencyHistogram::Counts counts{};
    for (const Bucket& b : c.buckets) counts[b.index] = b.count;
    EXPECT_EQ(HistogramPercentile(counts.data(), counts.size(), 0.50), c.p50) << c.what;
    EXPECT_EQ(HistogramPercentile(counts.data(), counts.size(), 0.95), c.p95) << c.what;
    EXPECT_EQ(HistogramPercentile(counts.data(), counts.size(), 0.99), c.p99) << c.what;
  }
}

// Buckets are 1 ms wide and named by the whole millisecond, so 12.7 ms goes to 12. Bucket 10000
// takes everything from 10 s up, and negative or NaN input goes to bucket 0 instead of giving an
// index out of range.
TEST(LatencyHistogramTest, BucketsAndTake) {
  struct Case {
    double ms;
    size_t bucket;
  } cases[] = {{-3, 0}, {0, 0}, {0.99, 0}, {12.7, 12}, {9999.9, 9999}, {10000, 10000}, {15000, 10000}, {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(LatencyHistogram::BucketForMs(c.ms), c.bucket) << c.ms;
  EXPECT_EQ(LatencyHistogram::BucketForMicros(12700), 12u);
  EXPECT_EQ(LatencyHistogram::BucketForMicros(15000000), 10000u);

  LatencyHistogram h;
  h.Add(12);
  h.Add(12);
  h.Add(20000);  // clamped into the last bucket
  LatencyHistogram::Counts first{}, second{};
  h.TakeInto(first);
  // A second take with no Add in between must find no samples.
  h.TakeInto(second);
  EXPECT_EQ(first[12], 2u);
  EXPECT_EQ(first[10000], 1u);
  EXPECT_EQ(HistogramPercentile(second.data(), second.size(), 0.5), -1) << "taking leaves the buckets empty";
}

// Host and viewer clocks 5 ms apart; the offset is known throughout.
constexpr int64_t kOffset = 5000;

// changeHostUs is on the host clock and nowUs on the viewer clock, so the two can't be compared
// without the offset.
struct Report {
  uint64_t changeHostUs;
  uint32_t lossy;
  uint64_t nowUs;
};

// A stop is recorded when a newer change arrives at least one second after the previous one, both
// on the host clock. Its changeUs is the earlier change on the viewer clock: 10000000 + 5000 =
// 10005000. exactUs runs from there to the report that brought the lossy count to 0: 10400000 -
// 10005000 = 395000. It is -1 if cells were still lossy at the last report, even when an earlier
// report had none.
TEST(PresentTrackerTest, StopDetection) {
  struct Case {
    const char* what;
    std::vector<Report> reports;
    bool offsetKnown;
    std::vector<TimelineStop> stops;
  } cases[] = {
      {"changes 0.5 s apart", {{10000000, 0, 10020000}, {10500000, 0, 10520000}}, true, {}},
      {"still 1.2 s, lossy at the last report",
       {{10000000, 0, 10020000}, {10000000, 3, 10300000}, {11200000, 0, 11220000}},
       true,
       {{10005000, -1, 3}}},
      {"still 1.2 s, exact at the last report",
       {{10000000, 5, 10020000}, {10000000, 0, 10400000}, {11200000, 0, 11220000}},
       true,
       {{10005000, 395000, 0}}},
      {"exactly one second", {{10000000, 0, 10020000}, {11000000, 0, 11020000}}, true, {{10005000, 15000, 0}}},
      {"just under one second", {{10000000, 0, 10020000}, {10999999, 0, 11020000}}, true, {}},
      {"older change is no change", {{10000000, 0, 10020000}, {9000000, 0, 12000000}}, true, {}},
      {"offset unknown", {{10000000, 0, 10020000}, {11200000, 0, 11220000}}, false, {}},
  };
  for (const Case& c : cases) {
    Tracker tracker;
    for (const Report& r : c.reports)
      tracker.OnChangeReport(r.changeHostUs, kOffset, c.offsetKnown, r.lossy, 0, r.nowUs);
    TimelineSnapshot snapshot;
    tracker.TakeInto(snapshot);
    // Fatal, because the loop below indexes both vectors by the expected size.
    ASSERT_EQ(snapshot.stops.size(), c.stops.size()) << c.what;
    for (size_t i = 0; i < c.stops.size(); ++i) {
      EXPECT_EQ(snapshot.stops[i].changeUs, c.stops[i].changeUs) << c.what;
      EXPECT_EQ(snapshot.stops[i].exactUs, c.stops[i].exactUs) << c.what;
      EXPECT_EQ(snapshot.stops[i].lossyCells, c.stops[i].lossyCells) << c.what;
    }
  }
}

// A sequence of steps on one tracker: a change report (change != 0) and/or a present.
struct Step {
  uint64_t changeHostUs;  // 0: no report
  uint64_t presentUs;     // 0: no present
  int64_t latency;        // expected result of the present
};

// One tracker's whole history with the spans it must end up with. Spans are on the viewer clock,
// as a start and a duration.
struct TimelineCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<TimelineSpan> gaps, freezes;
};

// Replays the steps in order on a fresh tracker, checking each present's latency as it happens and
// the spans at the end. In a step with both, the report goes first, so the present already shows
// the new content.
void RunTimeline(const TimelineCase& c) {
  Tracker tracker;
  for (const Step& s : c.steps) {
    if (s.changeHostUs != 0) tracker.OnChangeReport(s.changeHostUs, kOffset, true, 0, 0, s.presentUs);
    if (s.presentUs != 0) {
      EXPECT_EQ(tracker.OnPresent(s.presentUs), s.latency) << c.what << " at " << s.presentUs;
    }
  }
  TimelineSnapshot snapshot;
  tracker.TakeInto(snapshot);
  auto expectSpans = [&](const std::vector<TimelineSpan>& got, const std::vector<TimelineSpan>& want,
                         const char* kind) {
    // Returns from this lambda only, so a wrong number of gaps still lets the freezes be checked.
    ASSERT_EQ(got.size(), want.size()) << c.what << " " << kind;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].startUs, want[i].startUs) << c.what << " " << kind;
      EXPECT_EQ(got[i].durationUs, want[i].durationUs) << c.what << " " << kind;
    }
  };
  expectSpans(snapshot.gaps, c.gaps, "gaps");
  expectSpans(snapshot.freezes, c.freezes, "freezes");
}

// Latency is the present time minus the change time on the viewer clock: 1015000 - (1000000 +
// 5000) = 10000. A gap lies between two presents of new content: 1605000 - 1015000 = 590000. A
// freeze counts only the delay beyond the best latency so far: latency 500000 against a best of
// 10000 gives 490000, starting at 1105000 + 10000 = 1115000. A present without new content gives
// -1 and takes no part in gaps.
TEST(PresentTrackerTest, GapsFreezesAndLatency) {
  const TimelineCase cases[] = {
      {"present before any change", {{0, 2000000, -1}}, {}, {}},
      {"new content 0.4 s apart is a gap",
       {{1000000, 1015000, 10000}, {1400000, 1415000, 10000}},
       {{1015000, 400000}},
       {}},
      {"new content 0.3 s apart is no gap", {{1000000, 1015000, 10000}, {1300000, 1315000, 10000}}, {}, {}},
      {"presents without new content give no gap and no latency",
       {{1000000, 1015000, 10000}, {0, 1415000, -1}, {0, 1815000, -1}},
       {},
       {}},
      {"content shown 0.49 s late is a freeze (and a gap)",
       {{1000000, 1015000, 10000}, {1100000, 1605000, 500000}},
       {{1015000, 590000}},
       {{1115000, 490000}}},
      {"late against the best latency seen, not zero",
       {{1000000, 1015000, 10000}, {1100000, 1115000, 10000}, {1200000, 1415000, 210000}},
       {},
       {}},
  };
  for (const TimelineCase& c : cases) RunTimeline(c);
}

// While the fifth argument of the report is not 0 (12 here), a present does not count as the first
// picture; lossy cells do not hold it back. The time is relative to the origin given to the
// constructor: 960000 - 500000 = 460000.
TEST(PresentTrackerTest, FirstPictureWaitsForAllCellsAndAnOrigin) {
  Tracker tracker(500000);
  tracker.OnChangeReport(1000000, kOffset, true, 0, 12, 900000);
  tracker.OnPresent(910000);
  tracker.OnChangeReport(1000000, kOffset, true, 2, 0, 950000);
  tracker.OnPresent(960000);
  tracker.OnPresent(990000);  // later presents keep the first time
  TimelineSnapshot snapshot;
  tracker.TakeInto(snapshot);
  EXPECT_EQ(snapshot.firstPictureUs, 460000);
  EXPECT_EQ(snapshot.lossyCells, 2u);

  Tracker noOrigin;
  noOrigin.OnChangeReport(1000000, kOffset, true, 0, 0, 900000);
  noOrigin.OnPresent(910000);
  // The snapshot still holds 460000 from the first tracker, so the -1 below must be written by
  // this call.
  noOrigin.TakeInto(snapshot);
  EXPECT_EQ(snapshot.firstPictureUs, -1);
}

// The report made without an offset must leave nothing behind that spoils later ones: the second
// present measures 2010000 - (2000000 + 5000) = 5000.
TEST(PresentTrackerTest, UnknownOffsetMeasuresNothing) {
  Tracker tracker;
  tracker.OnChangeReport(1000000, 0, false, 0, 0, 1010000);
  EXPECT_EQ(tracker.OnPresent(1010000), -1);
  tracker.OnChangeReport(2000000, kOffset, true, 0, 0, 2010000);
  EXPECT_EQ(tracker.OnPresent(2010000), 5000);
}

TEST(SessionStatsTest, StopWithoutStartAndStartTwice) {
  SessionStats stats;
  stats.Stop();  // nothing to stop
  stats.Start("first");
  stats.Start("second");
  stats.Stop();
  stats.Stop();
  EXPECT_EQ(stats.GetIcePair().local, "none");
  EXPECT_EQ(stats.GetIcePair().remote, "none");
}

// 0 marks an empty slot, so the threads write 1000 to 8000 and never 0. Any of them may win, so
// the test reads back the kept value instead of expecting a certain one.
TEST(SessionStatsTest, FirstTimeKeepsTheFirstWriter) {
  std::atomic<uint64_t> slot{0};
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (uint64_t v = 1; v <= 8; ++v)
    threads.emplace_back([&, v] { winners += SessionStats::SetFirstTime(slot, v * 1000) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  const uint64_t kept = slot.load();
  // 99 is below every value the threads wrote, so a rule that keeps the smallest would fail here.
  EXPECT_FALSE(SessionStats::SetFirstTime(slot, 99));
  EXPECT_EQ(slot.load(), kept);
  slot = 0;  // a new session resets it
  EXPECT_TRUE(SessionStats::SetFirstTime(slot, 7));
}

// Collects the samples the writer hands out.
struct SampleLog {
  struct Entry {
    SessionStats::Sample sample;  // without the histogram pointer, which is valid only during the call
    int p50, p95, p99;
    StatsSummary summary;
  };
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Entry> entries;

  // The predicate also covers samples that arrived before the wait began. Returns false if fewer
  // than n have come after 10 s, so a writer that hands out nothing fails the test instead of
  // hanging it.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return entries.size() >= n; });
  }
};

TEST(SessionStatsTest, SecondsOfSamplesAndSummary) {
  SessionStats stats;
  SampleLog log;
  stats.SetSampleCallback([&](const SessionStats::Sample& s) {
    // The summary is read inside the callback and later compared with this sample's own rates, so
    // it must already be up to date when the callback runs.
    SampleLog::Entry e{s, HistogramPercentile(s.g2gCounts, s.g2gBucketCount, 0.5),
                       HistogramPercentile(s.g2gCounts, s.g2gBucketCount, 0.95),
                       HistogramPercentile(s.g2gCounts, s.g2gBucketCount, 0.99), stats.GetSummary()};
    e.sample.g2gCounts = nullptr;
    std::lock_guard<std::mutex> lock(log.mutex);
    log.entries.push_back(std::move(e));
    log.arrived.notify_all();
  });

  // One present of new content 12.7 ms after capture, on the viewer clock.
  const uint64_t now = NowMicros();
  // Everything up to Start is counted before the writer runs, so the first sample must hold all of
  // it and Start must not clear it. The origin lies 100000 us before the present, which is the
  // firstPictureUs expected below.
  stats.ResetTimeline(now - 100000);
  stats.UpdateChangeTiming(now - 12700 - kOffset, kOffset, true, 0, 0, now);
  stats.OnFramePresented(now);
  // Slot 13 counts as video sent, slot 2 only towards the total of 1250; for received bytes both
  // 14 and 16 count as video.
  stats.bytesSent[13] += 1000;
  stats.bytesSent[2] += 250;
  stats.bytesReceived[14] += 125000;
  stats.bytesReceived[16] += 5;
  // Sum and count give the mean: 9000 us over 3 captures is 3.0 ms. The encode counters stay at 0
  // and must give 0.0, not a division by zero.
  stats.captureTimeSumUs += 9000, stats.captures += 3;
  stats.hostFramesSent += 30;
  stats.viewerFramesPresented += 0;
  stats.feedbackMessages += 40, stats.feedbackLost += 2;
  stats.smoothedRttUs = 25500;
  stats.targetBitrateBps = 8000000;
  stats.keyFrameRequestsSent += 1;

  stats.Start("app");
  ASSERT_TRUE(log.WaitFor(2));
  // The entries are read below without the mutex, so the writer has to be stopped first.
  stats.Stop();
  // log is declared after stats and destroyed before it, so the callback that refers to it must
  // not stay behind.
  stats.SetSampleCallback({});

  const SampleLog::Entry& a = log.entries[0];
  const double interval = a.sample.intervalS;
  // Seconds are not exact, so the rates below are divided by the measured interval, not by 1.
  EXPECT_GT(interval, 0.9);
  EXPECT_EQ(a.sample.bytesSent, 1250u);
  EXPECT_EQ(a.sample.bytesReceived, 125005u);
  EXPECT_EQ(a.sample.videoBytesSent, 1000u);
  EXPECT_EQ(a.sample.videoBytesReceived, 125005u);
  EXPECT_EQ(a.sample.messages, 40u);
  EXPECT_EQ(a.sample.messagesLost, 2u);
  EXPECT_DOUBLE_EQ(a.sample.captureMs, 3.0);
  EXPECT_DOUBLE_EQ(a.sample.encodeMs, 0.0);
  EXPECT_DOUBLE_EQ(a.sample.hostFps, 30 / interval);
  EXPECT_DOUBLE_EQ(a.sample.viewerFps, 0.0);
  EXPECT_DOUBLE_EQ(a.sample.rttMs, 25.5);
  EXPECT_DOUBLE_EQ(a.sample.estimateKbps, 8000.0);
  EXPECT_EQ(a.p50, 12);
  EXPECT_EQ(a.p95, 12);
  EXPECT_EQ(a.p99, 12);
  EXPECT_EQ(a.sample.timeline.firstPictureUs, 100000);
  EXPECT_DOUBLE_EQ(a.summary.receivedKbps, 125005 * 8 / 1000.0 / interval);
  EXPECT_DOUBLE_EQ(a.summary.sentKbps, 1250 * 8 / 1000.0 / interval);
  EXPECT_DOUBLE_EQ(a.summary.fps, 30 / interval) << "the host's rate when the viewer shows none";
  EXPECT_DOUBLE_EQ(a.summary.g2gP50Ms, 12);

  // The next second had no traffic and no presents; gauges and report counters stay.
  const SampleLog::Entry& b = log.entries[1];
  EXPECT_EQ(b.sample.bytesSent, 0u);
  EXPECT_EQ(b.sample.messages, 0u);
  EXPECT_DOUBLE_EQ(b.sample.hostFps, 0.0);
  EXPECT_DOUBLE_EQ(b.sample.captureMs, 0.0);
  EXPECT_EQ(b.p50, -1);
  EXPECT_EQ(b.p99, -1);
  EXPECT_DOUBLE_EQ(b.summary.fps, 0.0);
  EXPECT_DOUBLE_EQ(b.summary.g2gP95Ms, -1);
  EXPECT_DOUBLE_EQ(b.sample.rttMs, 25.5);
  // The writer does not take this counter: it is still 1 after two samples, while the traffic
  // counters started again from 0.
  EXPECT_EQ(stats.keyFrameRequestsSent.load(), 1u);
}

// Each increment must end up in exactly one place: in a sample, or in a counter after Stop. The
// sums are compared for equality, so a lost increment and one reported twice both fail.
TEST(SessionStatsTest, NoIncrementLostWhileTheWriterSwaps) {
  SessionStats stats;
  std::mutex mutex;
  uint64_t sentSeen = 0, receivedSeen = 0, messagesSeen = 0, lostSeen = 0;
  std::atomic<bool> producing{true};
  std::atomic<int> samplesWhileProducing{0};
  stats.SetSampleCallback([&](const SessionStats::Sample& s) {
    std::lock_guard<std::mutex> lock(mutex);
    sentSeen += s.bytesSent, receivedSeen += s.bytesReceived;
    messagesSeen += s.messages, lostSeen += s.messagesLost;
    if (producing) ++samplesWhileProducing;
  });
  stats.Start("app");

  constexpr int kThreads = 4;
  constexpr uint64_t kMaxRounds = 20000000;
  // Long enough for the writer, which samples about once a second, to take the counters while the
  // producers are busy.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2300);
  std::vector<uint64_t> rounds(kThreads, 0);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      uint64_t i = 0;
      // The clock is read only every 1024 rounds so that nearly all the time goes into increments;
      // a thread may run up to 1023 rounds past the deadline.
      for (; i < kMaxRounds && (i % 1024 != 0 || std::chrono::steady_clock::now() < until); ++i) {
        // Most increments land on a few hot slots, where a swap that is not atomic would lose some.
        stats.bytesSent[i % 8 == 0 ? (t * 5 + i) % 32 : 13].fetch_add(3, std::memory_order_relaxed);
        // Seven rounds in eight hit slot 14. The eighth has i a multiple of 8, so i * 7 % 32 gives
        // 0, 24, 16 or 8.
        stats.bytesReceived[i % 8 == 0 ? (i * 7) % 32 : 14].fetch_add(2, std::memory_order_relaxed);
        stats.feedbackMessages.fetch_add(1, std::memory_order_relaxed);
        if (i % 3 == 0) stats.feedbackLost.fetch_add(1, std::memory_order_relaxed);
      }
      // Each thread writes its own element once, and it is read only after the join.
      rounds[t] = i;
    });
  }
  for (auto& p : producers) p.join();
  producing = false;
  // Stop comes before the leftovers are added up; a writer still running could move counts from
  // the slots into the seen totals in the middle of the sum.
  stats.Stop();
  stats.SetSampleCallback({});

  uint64_t sent = 0, received = 0, messages = 0, lost = 0;
  // feedbackLost grows in rounds 0, 3, 6 and so on, which is n / 3 rounded up: 4 rounds hit 0 and
  // 3, and (4 + 2) / 3 = 2.
  for (uint64_t n : rounds) sent += 3 * n, received += 2 * n, messages += n, lost += (n + 2) / 3;
  // What the writer had not taken yet is still in the slots.
  for (int t = 0; t < SessionStats::kMessageTypes; ++t)
    sentSeen += stats.bytesSent[t], receivedSeen += stats.bytesReceived[t];
  messagesSeen += stats.feedbackMessages, lostSeen += stats.feedbackLost;
  // Without a sample during production the sums would match even if swapping lost increments.
  EXPECT_GT(samplesWhileProducing.load(), 0) << "the writer must swap while producers run";
  EXPECT_EQ(sentSeen, sent);
  EXPECT_EQ(receivedSeen, received);
  EXPECT_EQ(messagesSeen, messages);
  EXPECT_EQ(lostSeen, lost);
}

}  // namespace
}  // namespace quennix
