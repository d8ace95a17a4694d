/*
 * Checks the feedback message on the wire and the ArrivalLog that produces it. The first tests pin
 * the byte layout and the parser's refusals; the others feed OnArrival and BuildFeedback with
 * chosen times, since the log takes the current time as an argument. A successful BuildFeedback
 * moves NextBase past what it covered, and later arrivals below that point are ignored. A gap in
 * the numbers holds back everything behind it until the reorder window has passed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/feedback/arrival_log.h"
#include "core/wire/byte_writer.h"
#include "core/feedback/transport_feedback.h"

namespace quennix {
namespace {

std::vector<bool> Bits(std::initializer_list<int> bits) {
  std::vector<bool> out;
  for (int b : bits) out.push_back(b != 0);
  return out;
}

// The arrival times a reader rebuilds from a feedback, one per arrived number.
std::vector<int64_t> RebuiltTimes(const TransportFeedback& f) {
  // The sum is signed because a higher number may have arrived earlier, which makes its delta
  // negative.
  std::vector<int64_t> times;
  int64_t t = static_cast<int64_t>(f.referenceTime);
  for (int16_t d : f.deltas) {
    t += int64_t{d} * kFeedbackDeltaUnitMicros;
    times.push_back(t);
  }
  return times;
}

TEST(TransportFeedbackTest, WrittenLayoutReadsBack) {
  TransportFeedback f;
  f.base = 0x01020304;
  f.arrived = Bits({1, 1, 0, 1, 0, 0, 0, 0, 1});
  f.referenceTime = 0x1122334455667788ull;
  f.deltas = {0, -1, 300, 32767};
  const Bytes payload = SerializeTransportFeedback(f);
  // Little-endian: base (4 bytes), count 9, number of deltas 4, reference time (8), bitmap,
  // deltas. The lowest bit is the first number, so arrivals at offsets 0, 1 and 3 give 0x0B and
  // offset 8 gives 0x01 in a second byte. Delta 300 = 0x012C becomes 2C 01.
  const Bytes expected = {0x04, 0x03, 0x02, 0x01, 9, 0, 4, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33,
                          0x22, 0x11, 0x0B, 0x01, 0, 0, 0xFF, 0xFF, 0x2C, 0x01, 0xFF, 0x7F};
  EXPECT_EQ(payload, expected);
  TransportFeedback back;
  ASSERT_TRUE(ParseTransportFeedback(payload.data(), payload.size(), back));
  EXPECT_EQ(back.base, f.base);
  EXPECT_EQ(back.arrived, f.arrived);
  EXPECT_EQ(back.referenceTime, f.referenceTime);
  EXPECT_EQ(back.deltas, f.deltas);
}

TEST(TransportFeedbackTest, CountAboveTheLimitIsWrittenAsTheLimit) {
  TransportFeedback f;
  f.arrived.assign(5000, true);
  f.deltas.assign(5000, 1);
  const Bytes payload = SerializeTransportFeedback(f);
  // A 16-byte header, 4096 / 8 = 512 bitmap bytes and 4096 deltas of two bytes. Bits and deltas
  // must be cut together, or the reader would refuse the payload.
  EXPECT_EQ(payload.size(), 16u + 512 + 2 * 4096);
  TransportFeedback back;
  ASSERT_TRUE(ParseTransportFeedback(payload.data(), payload.size(), back));
  EXPECT_EQ(back.arrived.size(), 4096u);
}

// Payload with the given header fields, bitmap bytes and n zero deltas.
Bytes Payload(uint16_t count, uint16_t n, Bytes bitmap, size_t deltas) {
  Bytes p;
  AppendU32(p, 1);
  AppendU16(p, count);
  AppendU16(p, n);
  AppendU64(p, 0);
  AppendBytes(p, bitmap);
  p.resize(p.size() + 2 * deltas, 0);
  return p;
}

TEST(TransportFeedbackTest, ReaderRejectsMalformedPayloads) {
  struct Case {
    const char* name;
    Bytes payload;
    bool ok;
  };
  Bytes oneShort = Payload(8, 2, {0x05}, 2);
  oneShort.pop_back();
  // Reference times around what the host's signed arrival arithmetic can hold.
  auto withReference = [](uint64_t reference) {
    Bytes p = Payload(8, 2, {0x05}, 2);
    // The reference time starts at byte 8, after base (4), count (2) and n (2), low byte first.
    for (int i = 0; i < 8; ++i) p[8 + i] = uint8_t(reference >> (8 * i));
    return p;
  };
  // Each bad payload breaks one rule and keeps the others where it can. 0x05 has two bits set,
  // matching n 2, while 0x07 has three. 4097 numbers do need 513 bitmap bytes, so only the limit
  // refuses them. 0x09 with count 3 sets bit 3, which lies outside the coverage. The length must
  // match exactly, both ways.
  const Case cases[] = {
      {"valid", Payload(8, 2, {0x05}, 2), true},
      {"empty coverage", Payload(0, 0, {}, 0), true},
      {"shorter than 16", Bytes(15, 0), false},
      {"three bits for n 2", Payload(8, 2, {0x07}, 2), false},
      {"n above count", Payload(2, 3, {0x03}, 3), false},
      {"count above 4096", Payload(4097, 0, Bytes(513, 0), 0), false},
      {"one byte short", oneShort, false},
      {"one byte over", Payload(8, 2, {0x05, 0x00}, 2), false},
      {"padding bit set", Payload(3, 1, {0x09}, 1), false},
      {"reference time at the limit", withReference(kFeedbackMaxReferenceTime), true},
      {"reference time above the limit", withReference(kFeedbackMaxReferenceTime + 1), false},
      {"reference time 2^63", withReference(uint64_t{1} << 63), false},
  };
  for (const Case& c : cases) {
    TransportFeedback f;
    EXPECT_EQ(ParseTransportFeedback(c.payload.data(), c.payload.size(), f), c.ok) << c.name;
  }
}

TEST(ArrivalLogTest, GapsAreReportedWithoutAReorderWindow) {
  ArrivalLog log;
  log.SetReorderWindow(0);
  log.OnArrival(1, 1000);
  log.OnArrival(4, 1900);
  // Arrives after 4 but is reported before it: bits and deltas follow the numbers, not the order
  // of arrival.
  log.OnArrival(2, 1500);
  TransportFeedback f;
  ASSERT_TRUE(log.BuildFeedback(f, 2000));
  EXPECT_EQ(f.base, 1u);
  EXPECT_EQ(f.arrived, Bits({1, 1, 0, 1}));
  EXPECT_EQ(f.referenceTime, 1000u);
  // (1500 - 1000) / 250 = 2 for number 2, and (1900 - 1500) / 250 = 1.6, cut to 1, for number 4,
  // which a reader rebuilds as 1750.
  EXPECT_EQ(f.deltas, (std::vector<int16_t>{0, 2, 1}));
  EXPECT_EQ(log.NextBase(), 5u);
  log.OnArrival(3, 2100);  // too late: already reported missing
  EXPECT_EQ(log.Pending(), 0u);
  EXPECT_FALSE(log.BuildFeedback(f, 3000));
}

TEST(ArrivalLogTest, ReorderWindowHoldsAYoungGap) {
  ArrivalLog log;  // 20 ms window
  const uint64_t t0 = 1'000'000;
  log.OnArrival(1, t0);
  log.OnArrival(2, t0 + 100);
  log.OnArrival(4, t0 + 200);
  TransportFeedback f;
  // Number 4 made the gap at 3 visible only 5 ms ago, so coverage stops before the gap.
  ASSERT_TRUE(log.BuildFeedback(f, t0 + 5200));
  EXPECT_EQ(f.base, 1u);
  EXPECT_EQ(f.arrived, Bits({1, 1}));
  EXPECT_EQ(log.Pending(), 1u) << "arrival 4 waits";
  // The gap is now 25 ms old and is given up: 3 is reported missing, and the reference time is
  // that of 4, the first arrival in this feedback.
  ASSERT_TRUE(log.BuildFeedback(f, t0 + 25200));
  EXPECT_EQ(f.base, 3u);
  EXPECT_EQ(f.arrived, Bits({0, 1}));
  EXPECT_EQ(f.referenceTime, t0 + 200);
  EXPECT_EQ(log.NextBase(), 5u);
}

// A gap is reported once any later arrival is older than the window, even when others are young.
TEST(ArrivalLogTest, ReorderHoldEndsWhenTheGapHasBeenVisibleForTheWindow) {
  struct Case {
    const char* name;
    uint64_t now;
    size_t reportedCount;  // numbers covered, from base 1
  };
  // Exactly 20 ms already ends the hold. Before that only number 1 is covered; afterwards 1 to 4,
  // with 2 missing.
  const Case cases[] = {
      {"gap visible 19.9 ms", 19'900, 1},
      {"gap visible 20 ms", 20'000, 4},
      {"gap visible 30 ms, newest arrival 1 ms old", 30'000, 4},
  };
  for (const Case& c : cases) {
    ArrivalLog log;
    log.OnArrival(1, 0);
    log.OnArrival(3, 0);  // makes the gap at 2 visible at time 0
    log.OnArrival(4, c.now - std::min<uint64_t>(c.now, 1000));
    TransportFeedback f;
    ASSERT_TRUE(log.BuildFeedback(f, c.now)) << c.name;
    EXPECT_EQ(f.arrived.size(), c.reportedCount) << c.name;
  }
}

TEST(ArrivalLogTest, EverythingHeldBuildsNothing) {
  ArrivalLog log;
  // A new log expects number 1, so 1 and 2 form a gap in front of the only arrival and nothing can
  // be reported. The failed build leaves NextBase where it was.
  log.OnArrival(3, 1000);
  TransportFeedback f;
  EXPECT_FALSE(log.BuildFeedback(f, 2000));
  EXPECT_EQ(log.NextBase(), 1u);
  EXPECT_TRUE(log.FeedbackDue(60000)) << "the held arrival keeps feedback due";
}

TEST(ArrivalLogTest, CoverageIsCappedAtTheNewest4096) {
  ArrivalLog log;
  log.SetReorderWindow(0);
  log.OnArrival(5, 100);
  log.OnArrival(10000, 200);
  TransportFeedback f;
  ASSERT_TRUE(log.BuildFeedback(f, 300));
  // 10000 - 4096 + 1 = 5905; arrival 5 lies below that and is dropped.
  EXPECT_EQ(f.base, 5905u);
  EXPECT_EQ(f.arrived.size(), 4096u);
  EXPECT_EQ(f.referenceTime, 200u) << "the older arrival is dropped unreported";
  EXPECT_EQ(f.deltas.size(), 1u);
  EXPECT_EQ(log.Pending(), 0u);
}

TEST(ArrivalLogTest, DuplicatesAreReportedOnceAndLongDeltasClamp) {
  ArrivalLog log;
  log.SetReorderWindow(0);
  log.OnArrival(7, 1000);
  log.OnArrival(7, 1500);
  // 9'000'000 / 250 = 36000 units, more than the 32767 that a signed 16-bit delta holds.
  log.OnArrival(8, 1000 + 9'000'000);
  log.OnArrival(9, 1000 + 9'000'000);
  TransportFeedback f;
  ASSERT_TRUE(log.BuildFeedback(f, 10'000'000));
  EXPECT_EQ(f.base, 1u);
  EXPECT_EQ(f.arrived, Bits({0, 0, 0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(f.referenceTime, 1000u) << "the first of the two arrivals";
  ASSERT_EQ(f.deltas.size(), 3u);
  EXPECT_EQ(f.deltas[1], 32767);
  // The clamped remainder is carried to the next delta instead of being lost.
  EXPECT_EQ(f.deltas[2], (9'000'000 - 32767 * 250) / 250);
}

TEST(ArrivalLogTest, FeedbackIsDueAfter30ArrivalsOr50Ms) {
  ArrivalLog log;
  EXPECT_FALSE(log.FeedbackDue(1'000'000)) << "nothing to report";
  for (uint32_t seq = 1; seq <= 29; ++seq) log.OnArrival(seq, 10);
  // The 50 ms run from the last feedback, or from time 0 in a new log, not from the first waiting
  // arrival: the arrivals came at 10, yet feedback is due at 50'000 and not at 50'010.
  EXPECT_FALSE(log.FeedbackDue(49'999));
  EXPECT_TRUE(log.FeedbackDue(50'000));
  log.OnArrival(30, 10);
  EXPECT_TRUE(log.FeedbackDue(10));
  TransportFeedback f;
  ASSERT_TRUE(log.BuildFeedback(f, 100));
  log.OnArrival(31, 110);
  EXPECT_FALSE(log.FeedbackDue(120));
  // 50 ms after the build at 100, although the arrival came at 110.
  EXPECT_TRUE(log.FeedbackDue(50'100));
}

// Truncating each delta against the previous true time would lose up to 249 us per arrival.
TEST(ArrivalLogTest, RebuiltTimesDoNotDrift) {
  struct Case {
    uint32_t arrivals;
    uint64_t spacing;
  };
  // Spacings that are no multiple of 250 show the drift. At 249 us, cutting each step on its own
  // would give only zero deltas and end 4095 * 249 = 1'019'655 us short. Measured against the
  // rebuilt time, arrivals at 0, 249, 498 and 747 get deltas 0, 0, 1 and 1 and stay within one
  // unit.
  for (const Case& c : {Case{30, 87}, Case{4096, 87}, Case{4096, 249}, Case{1000, 1001}}) {
    ArrivalLog log;
    log.SetReorderWindow(0);
    const uint64_t t0 = 5'000'000;
    for (uint32_t i = 0; i < c.arrivals; ++i) log.OnArrival(1 + i, t0 + i * c.spacing);
    TransportFeedback f;
    ASSERT_TRUE(log.BuildFeedback(f, t0 + c.arrivals * c.spacing));
    const std::vector<int64_t> times = RebuiltTimes(f);
    ASSERT_EQ(times.size(), c.arrivals);
    for (uint32_t i = 0; i < c.arrivals; ++i) {
      const int64_t truth = static_cast<int64_t>(t0 + i * c.spacing);
      ASSERT_LT(std::abs(times[i] - truth), 250) << "arrival " << i << " spacing " << c.spacing;
    }
    const int64_t span = times.back() - times.front();
    EXPECT_LT(std::abs(span - int64_t((c.arrivals - 1) * c.spacing)), 250);
  }
}

// Numbers a hostile host may send around the 32-bit wrap, followed by the host's honest
// continuation: every feedback stays well formed (at most 4096 numbers, one delta per set bit),
// the log never piles up arrivals, and the numbers the host goes on with (after the newest it
// sent) are still reported, each once.
TEST(ArrivalLogTest, HostileNumbersNearTheWrapKeepFeedbackWellFormed) {
  struct Case {
    const char* name;
    std::vector<uint32_t> hostile;
    uint32_t honestFrom;
  };
  // honestFrom is one past the newest number, where a number more than half the 32-bit range ahead
  // counts as behind. After 100, both 0xFFFFFF00 and 0x90000000 are therefore old, and the host
  // goes on with 101.
  const Case cases[] = {
      {"all ones among honest numbers", {1, 0xFFFFFFFF, 0xFC26, 2}, 0xFC27},
      {"all ones first", {0xFFFFFFFF, 0xFFFFFFFE}, 1},
      {"half the number space ahead", {1, 0x80000001, 0x80000000, 0x7FFFFFFF}, 0x80000002},
      {"far behind", {100, 0xFFFFFF00, 0x90000000}, 101},
  };
  for (const Case& c : cases) {
    ArrivalLog log;  // 20 ms reorder window
    uint64_t now = 1'000'000;
    std::vector<int> reported(3000, 0);
    auto build = [&] {
      TransportFeedback f;
      if (!log.BuildFeedback(f, now)) return;
      ASSERT_LE(f.arrived.size(), size_t{kFeedbackMaxCount}) << c.name;
      size_t set = 0;
      for (size_t i = 0; i < f.arrived.size(); ++i) {
        if (!f.arrived[i]) continue;
        ++set;
        // Numbers below honestFrom wrap to huge values and drop out of the count: 2 - 0xFC27 gives
        // 0xFFFF03DB, far above 3000.
        const uint32_t honest = f.base + uint32_t(i) - c.honestFrom;
        if (honest < reported.size()) ++reported[honest];
      }
      ASSERT_EQ(set, f.deltas.size()) << c.name;
      const Bytes wire = SerializeTransportFeedback(f);
      TransportFeedback parsed;
      ASSERT_TRUE(ParseTransportFeedback(wire.data(), wire.size(), parsed)) << c.name;
    };
    for (uint32_t seq : c.hostile) {
      log.OnArrival(seq, now);
      now += 37'000;  // the reorder hold lets some gaps wait, gives up others
      build();
    }
    for (uint32_t i = 0; i < reported.size(); ++i) {
      log.OnArrival(c.honestFrom + i, now);
      now += 100;
      if (log.FeedbackDue(now)) build();
      ASSERT_LT(log.Pending(), 200u) << c.name;
    }
    // Ends any hold, so the final build reports the arrivals left since the last due feedback.
    now += 100'000;
    build();
    // 0 would mean a number was never reported as arrived, 2 that it was reported twice.
    for (size_t i = 0; i < reported.size(); ++i) ASSERT_EQ(reported[i], 1) << c.name << " honest " << i;
  }
}

}  // namespace
}  // namespace quennix
