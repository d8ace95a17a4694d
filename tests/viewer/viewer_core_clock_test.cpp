// The core's clock and requests: round-trip time, clock offset, reorder hold, Ping, ResyncRequest
// and the spacing of KeyframeRequests.
#include "core/wire/control_messages.h"
#include "viewer_core_fixture.h"

namespace quennix::test {
namespace {

// The host answers a Ping sent at echoedUs; the answer arrives rtt later.
void PongAfter(CoreUnderTest& t, uint64_t echoedUs, uint64_t rtt, uint64_t hostUs) {
  // The clock is set outright and no Tick runs, so what the core learns comes from the Pong alone:
  // it measures now minus the echoed time, which is rtt.
  t.now = echoedUs + rtt;
  Bytes payload;
  Pong{static_cast<int64_t>(echoedUs), static_cast<int64_t>(hostUs)}.Serialize(payload);
  t.Feed(FrameMessage(MessageType::Pong, payload));
}

TEST(ViewerCoreClockTest, ReorderHoldFollowsTheRoundTrip) {
  struct Case {
    uint64_t rtt;
    bool hold;
    uint64_t expected;
  };
  // The rows fit an eighth of the round trip, kept between 20 ms and 60 ms: 100000 / 8 = 12500 is
  // raised to 20000, 240000 / 8 = 30000 stands, and 600000 / 8 = 75000 is cut to 60000. With the
  // option off the hold stays 0.
  const Case cases[] = {
      {100000, true, 20000}, {240000, true, 30000}, {600000, true, 60000}, {5000000, true, 60000}, {240000, false, 0}};
  for (const Case& c : cases) {
    ViewerCoreOptions options;
    options.reorderHold = c.hold;
    CoreUnderTest t(options);
    EXPECT_EQ(t.core.ReorderHoldUs(), c.hold ? 20000u : 0u) << "before any Pong";
    PongAfter(t, 1000000, c.rtt, 42);
    EXPECT_EQ(t.core.ReorderHoldUs(), c.expected) << "rtt " << c.rtt << " hold " << c.hold;
  }
}

TEST(ViewerCoreClockTest, SmoothedRoundTrip) {
  CoreUnderTest t;
  PongAfter(t, 1000000, 8000, 0);
  EXPECT_EQ(t.core.GetStats().smoothedRttUs, 8000u);
  // The first sample is taken whole; a later one moves the average by an eighth of the difference:
  // 8000 + (16000 - 8000) / 8 = 9000.
  PongAfter(t, 1100000, 16000, 0);
  const auto stats = t.core.GetStats();
  EXPECT_EQ(stats.smoothedRttUs, 9000u);
  EXPECT_EQ(stats.lastRttUs, 16000u);
}

// The offset is the echoed time plus half the round trip, minus the host time. The second exchange
// gives 2000000 + 10000 - 1511000 = 499000. The third would give 510000, but its 30 ms round trip
// loses to the 20 ms one.
TEST(ViewerCoreClockTest, OffsetComesFromTheQuickestExchangeOfTheLastFiveSeconds) {
  CoreUnderTest t;
  // Host clock = viewer clock - 500000; each sample's offset error is half its asymmetry, so
  // give every exchange its own one-way split to tell them apart.
  PongAfter(t, 1000000, 40000, 1000000 - 500000 + 30000);  // offset 20000 - 30000 + 500000
  EXPECT_EQ(t.core.GetStats().clockOffsetUs, 490000);
  PongAfter(t, 2000000, 20000, 2000000 - 500000 + 11000);
  EXPECT_EQ(t.core.GetStats().clockOffsetUs, 499000);
  PongAfter(t, 3000000, 30000, 3000000 - 500000 + 5000);  // slower: does not move the clock
  EXPECT_EQ(t.core.GetStats().clockOffsetUs, 499000);
  // Six seconds later every older sample has left the window, whatever its round trip.
  PongAfter(t, 9100000, 90000, 9100000 - 500000 + 60000);
  EXPECT_EQ(t.core.GetStats().clockOffsetUs, 485000);
}

TEST(ViewerCoreClockTest, OldestOfEqualRoundTripsWins) {
  CoreUnderTest t;
  PongAfter(t, 1000000, 20000, 1000000 + 100);
  // This sample alone would give 10000 - 900 = 9100. The earlier one with the same round trip
  // keeps its place, so an equal sample does not make the clock jump.
  PongAfter(t, 1100000, 20000, 1100000 + 900);
  EXPECT_EQ(t.core.GetStats().clockOffsetUs, 10000 - 100);
}

TEST(ViewerCoreClockTest, ShortOrFuturePongsAreIgnored) {
  CoreUnderTest t;
  PongAfter(t, 1000000, 10000, 0);
  // One byte less than the two 64-bit times a Pong carries.
  const Bytes shortPong = FrameMessage(MessageType::Pong, Bytes(15, 0));
  t.Feed(shortPong);
  Bytes future;
  // An echoed time later than now would make the round trip negative, which wraps to a huge value
  // in unsigned arithmetic.
  Pong{static_cast<int64_t>(t.now + 1), 0}.Serialize(future);
  t.Feed(FrameMessage(MessageType::Pong, future));
  const auto stats = t.core.GetStats();
  EXPECT_EQ(stats.lastRttUs, 10000u);
  EXPECT_EQ(stats.smoothedRttUs, 10000u);
}

TEST(ViewerCoreClockTest, PingsStartWithTheHelloAndRecurEvery250Milliseconds) {
  CoreUnderTest t;
  // 300 ms of ticks is longer than one ping interval, so silence here shows that the timer waits
  // for SendHello.
  for (int i = 0; i < 30; ++i) t.Advance(10000);
  EXPECT_TRUE(t.recorder.SentOfType(MessageType::Ping).empty()) << "nothing before the input channel opens";
  t.core.SendHello(t.now);
  const uint64_t hello = t.now;
  std::vector<uint64_t> pingTimes;
  // 600 ms has room for pings at 0, 250 and 500 ms; the next would fall at 750 ms.
  for (int i = 0; i < 60; ++i) {
    t.Advance(10000);
  }
  // The first five bytes of a message are its type and 32-bit length; the payload that Read
  // expects starts after them.
  for (const Bytes& m : t.recorder.SentOfType(MessageType::Ping))
    pingTimes.push_back(Ping::Read(std::span<const uint8_t>(m).subspan(5))->sendTime - hello);
  EXPECT_EQ(pingTimes, (std::vector<uint64_t>{0, 250000, 500000}));
}

TEST(ViewerCoreClockTest, PingCarriesTheSmoothedRoundTrip) {
  CoreUnderTest t;
  PongAfter(t, 500000, 12000, 0);
  t.core.SendHello(t.now);
  const auto pings = t.recorder.SentOfType(MessageType::Ping);
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(Ping::Read(std::span<const uint8_t>(pings[0]).subspan(5))->smoothedRtt, 12000u);
}

TEST(ViewerCoreClockTest, ResyncEveryThreeSecondsUntilDataArrives) {
  CoreUnderTest t;
  t.Feed(HelloMessage(640, 480));
  t.core.OnVideoChannelOpen(t.now);
  const uint64_t open = t.now;
  std::vector<uint64_t> resyncs;
  size_t seen = 0;
  // Without the tile at 7 s a third request would be due at 9030000, so the loop runs beyond that
  // point to show it stays away.
  while (t.now - open < 9600000) {
    t.Advance(10000);
    if (t.now - open == 7000000) {
      const uint8_t grey[3] = {9, 9, 9};
      t.Feed(TileMessageBytes(1, 1, 0, static_cast<uint8_t>(CellMode::Solid), grey));
    }
    // A rise in the count dates the request to the current 10 ms step, which is why the expected
    // times are 3010000 and 6020000 rather than exact multiples of 3 s.
    const size_t n = t.recorder.SentOfType(MessageType::ResyncRequest).size();
    if (n != seen) resyncs.push_back(t.now - open);
    seen = n;
  }
  // The first after more than 3 s, the next more than 3 s later, none after the first tile.
  EXPECT_EQ(resyncs, (std::vector<uint64_t>{3010000, 6020000}));
  EXPECT_TRUE(t.recorder.Logged("Nothing received for 3 s: sent ResyncRequest."));
  const auto requests = t.recorder.SentOfType(MessageType::ResyncRequest);
  EXPECT_EQ(requests[0].size(), 5u) << "an empty payload";
}

TEST(ViewerCoreClockTest, KeyframeRequestsAreSpacedByTheRoundTrip) {
  struct Case {
    uint64_t rtt, gap;
    size_t sent;
  };
  // The interval is the smoothed round trip, at least 200 ms and at most 2 s.
  const Case cases[] = {{80000, 150000, 1},  {80000, 200000, 2},    {300000, 250000, 1},
                        {300000, 300000, 2}, {5000000, 1999000, 1}, {5000000, 2000000, 2}};
  for (const Case& c : cases) {
    CoreUnderTest t;
    PongAfter(t, 1000000, c.rtt, 0);
    t.core.OnVideoDecodeFailed(t.now);
    // The clock moves without a Tick, so a second request can come only from the second failure. A
    // gap equal to the interval is enough: 1999000 is refused and 2000000 accepted when the round
    // trip is 5 s.
    t.now += c.gap;
    t.core.OnVideoDecodeFailed(t.now);
    EXPECT_EQ(t.recorder.SentOfType(MessageType::KeyframeRequest).size(), c.sent) << c.rtt << " " << c.gap;
    EXPECT_EQ(t.core.GetStats().keyframeRequests, c.sent);
  }
}

TEST(ViewerCoreClockTest, KeyframeRequestNamesTheLastGoodFrame) {
  CoreUnderTest t;
  t.core.OnVideoDecodeFailed(t.now);
  const auto requests = t.recorder.SentOfType(MessageType::KeyframeRequest);
  ASSERT_EQ(requests.size(), 1u);
  const auto request = KeyframeRequest::Read(std::span<const uint8_t>(requests[0]).subspan(5));
  ASSERT_TRUE(request);
  // No video has been decoded yet, and 0 stands for that.
  EXPECT_EQ(request->lastGoodFrame, 0u);
  EXPECT_TRUE(t.recorder.Logged("Video decode failed; requesting a key frame."));
  EXPECT_TRUE(t.recorder.Logged("Sent KeyframeRequest (last good video frame #0)."));
}

TEST(ViewerCoreClockTest, FeedbackWaitsForReorderingOnlyWithTheHold) {
  for (bool hold : {true, false}) {
    ViewerCoreOptions options;
    options.reorderHold = hold;
    CoreUnderTest t(options);
    t.Feed(HelloMessage(640, 480));
    t.Feed(PaddingBundleMessage(1, 0));
    EXPECT_TRUE(t.recorder.Acknowledged().count(1)) << "the first arrival is reported at once";
    // After 60 ms the next arrival makes feedback due. Without the hold, the report for 3 goes out
    // at once with 2 counted as missing, and the late arrival of 2 is not reported afterwards.
    t.now += 60000;
    t.Feed(PaddingBundleMessage(3, 0));  // feedback is due, but 2 is missing for now
    t.now += 5000;
    t.Feed(PaddingBundleMessage(2, 0));  // 5 ms later: inside the 20 ms hold
    const std::set<uint32_t> acked = t.FlushAcknowledged();
    EXPECT_EQ(acked.count(2) == 1, hold) << "hold " << hold;
    EXPECT_TRUE(acked.count(3));
  }
}

}  // namespace
}  // namespace quennix::test
