/*
 * Checks how a bandwidth probe is topped up with padding messages and how it is closed. ProbeSetup
 * holds the pacing state, estimator, probe and pass inputs for ProbeFiller::Run, so a test sets
 * the pass fields first, runs the filler, then looks at the test channel, nextSeq, the probe and
 * the estimator. A run may send filler, end the probe, or both. Ending reports the sequence
 * numbers used since the probe's start to the estimator, and an empty range cancels the probe the
 * estimator was tracking.
 */
#include "host/sending/probe_filler.h"

#include <gtest/gtest.h>

#include "core/wire/tile_messages.h"
#include "host/congestion/bandwidth_estimator.h"
#include "host/send_fixture.h"

namespace quennix {
namespace {

using test::SendFixture;

constexpr uint64_t kNow = 20'000'000;

struct ProbeSetup {
  SendFixture f;
  BandwidthEstimator estimator;
  ActiveProbe probe;
  ProbeFillerPass pass;

  ProbeSetup(uint64_t size, uint64_t rate = 8'000'000) {
    f.pacing.SetRate(100'000'000, 1.0);  // a 625000-byte bucket
    f.pacing.Refill(kNow);
    f.nextSeq = 40;
    // The probe takes TotalConsumed() as its starting point and 40 as its first seq. That seq has
    // to equal nextSeq, or the messages sent by the test would not line up with the probe's range.
    probe = {rate, size, f.pacing.TotalConsumed(), kNow, 40};
    pass.inflightCap = 1'000'000;
    pass.bundlesPossible = true;
    pass.nowUs = kNow;
    pass.batchCounter = 6;
  }
};

TEST(ProbeFillerTest, PaddingSizes) {
  struct Case {
    uint64_t room;
    size_t body;
  };
  // A message is its body plus 14 bytes, so 64 bytes of room give 50. The body is capped at 1076,
  // which is why 1090 and 5000 give the same size, and room for less than the 14 bytes still gives
  // a body of 1.
  const Case cases[] = {{64, 50}, {65, 51}, {1089, 1075}, {1090, 1076}, {1100, 1076}, {5000, 1076}, {10, 1}};
  for (const Case& c : cases) EXPECT_EQ(ProbeFiller::PaddingBody(c.room), c.body) << c.room;
}

TEST(ProbeFillerTest, FillsTheRemainingProbeBytes) {
  struct Case {
    const char* what;
    uint64_t size;
    std::vector<size_t> messages;
  };
  // One Run sends the whole list: 2500 - 2 x 1090 leaves 320, which is enough for a short last
  // message. A rest of 63 is under the smallest message and is given up, not rounded up.
  const Case cases[] = {
      {"63 bytes left: no filler", 63, {}},
      {"64 bytes: one smallest message", 64, {64}},
      {"1090 bytes: one full message", 1090, {1090}},
      {"2500 bytes", 2500, {1090, 1090, 320}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeSetup s(c.size);
    ProbeFiller filler(s.f.Context());
    filler.Run(s.pass, s.probe, s.estimator);
    ASSERT_EQ(s.f.channel.sent.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      const Bytes& m = s.f.channel.sent[i];
      EXPECT_EQ(m.size(), c.messages[i]);
      auto bundle = ReadTileBundle(std::span(m).subspan(5));
      ASSERT_TRUE(bundle.has_value());
      EXPECT_EQ(bundle->header.kind, TileBundleKind::Padding);
      EXPECT_EQ(bundle->header.seq, 40 + i);
      EXPECT_EQ(bundle->header.tileFrame, 6u);
      EXPECT_EQ(s.f.history.StateOf(static_cast<uint32_t>(40 + i)), SendState::InFlight);
    }
    EXPECT_EQ(s.f.nextSeq, 40 + c.messages.size());
    // Every probe here either had its bytes sent or was too small to fill: it ends at once.
    EXPECT_FALSE(s.probe.active());
    // With nothing sent the seq range is empty, so the estimator has no probe to measure.
    EXPECT_EQ(s.estimator.Probes().Active(), !c.messages.empty());
  }
}

TEST(ProbeFillerTest, FillerWaitsItsTurn) {
  struct Case {
    const char* what;
    bool bundlesPossible;
    bool queued;
    uint64_t buffered;
    bool anyDirty;
    uint64_t elapsedUs;  // since the probe's start; half of its time is 5000 us
    int64_t inflightBytes;
    bool fills;
  };
  // The limits are tried from both sides: dirty cells hold the filler back at 4999 us but not at
  // 5000, and in-flight bytes equal to the cap already stop it.
  const Case cases[] = {
      {"nothing in the way", true, false, 0, false, 0, 0, true},
      {"no bundles", false, false, 0, false, 0, 0, false},
      {"video queued", true, true, 0, false, 0, 0, false},
      {"buffered 262144 is still fine", true, false, 262144, false, 0, 0, true},
      {"buffered beyond 262144", true, false, 262145, false, 0, 0, false},
      {"dirty cells get the first half", true, false, 0, true, 4999, 0, false},
      {"dirty cells after the first half", true, false, 0, true, 5000, 0, true},
      {"in flight at the cap", true, false, 0, false, 0, 1'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeSetup s(10000);  // 10000 bytes at 8 Mbps take 10 ms
    ProbeFiller filler(s.f.Context());
    s.pass.bundlesPossible = c.bundlesPossible;
    if (c.queued) s.f.video.queue.Push({std::make_shared<Bytes>(10), 99, false});
    s.pass.bufferedAmount = c.buffered;
    s.pass.anyDirty = c.anyDirty;
    s.pass.nowUs = kNow + c.elapsedUs;
    s.pass.inflightBytes = c.inflightBytes;
    filler.Run(s.pass, s.probe, s.estimator);
    EXPECT_EQ(!s.f.channel.sent.empty(), c.fills);
  }
}

TEST(ProbeFillerTest, EndsAfter60MsWithTheSeqsSentSinceItsStart) {
  ProbeSetup s(100000);
  ProbeFiller filler(s.f.Context());
  s.pass.bundlesPossible = false;  // nothing can fill it
  s.pass.nowUs = kNow + 59999;
  EXPECT_FALSE(filler.Run(s.pass, s.probe, s.estimator));
  EXPECT_TRUE(s.probe.active());

  // Seqs 40 to 44 are now used, so the range is not empty and the estimator begins to track the
  // probe.
  s.f.nextSeq = 45;  // five messages went out meanwhile
  s.pass.nowUs = kNow + 60000;
  EXPECT_TRUE(filler.Run(s.pass, s.probe, s.estimator));
  EXPECT_FALSE(s.probe.active());
  EXPECT_TRUE(s.estimator.Probes().Active());
}

TEST(ProbeFillerTest, EndsWithAnEmptyRangeWhenNoSeqWasUsed) {
  struct Case {
    const char* what;
    bool queued;  // the oldest queued entry holds the probe's first seq
  };
  // In the second case seqs up to 47 are assigned, but the oldest queued entry still waits with
  // seq 40, so nothing from the probe's first seq onwards has gone out.
  for (const Case& c : {Case{"next seq unchanged", false}, Case{"queue from the start", true}}) {
    SCOPED_TRACE(c.what);
    ProbeSetup s(100000);
    ProbeFiller filler(s.f.Context());
    if (c.queued) {
      s.f.video.queue.Push({std::make_shared<Bytes>(10), 40, false});
      s.f.nextSeq = 48;
    }
    s.pass.nowUs = kNow + 70000;
    s.pass.bundlesPossible = false;
    // A probe seen as sent first, so that the empty range visibly cancels it.
    s.estimator.OnProbeSent(1, 5, 1000000, kNow);
    ASSERT_TRUE(s.estimator.Probes().Active());
    EXPECT_TRUE(filler.Run(s.pass, s.probe, s.estimator));
    EXPECT_FALSE(s.estimator.Probes().Active());
  }
}

TEST(ProbeFillerTest, FailedFillStopsFillingButTheProbeStillEnds) {
  ProbeSetup s(5000);
  ProbeFiller filler(s.f.Context());
  // The first 1090-byte message goes out and the second is refused. The refused one uses no seq,
  // so nextSeq stops at 41, and with 1090 of 5000 bytes sent the probe stays open until its 60 ms
  // are over.
  s.f.channel.acceptLimit = 1;
  filler.Run(s.pass, s.probe, s.estimator);
  EXPECT_EQ(s.f.channel.sent.size(), 1u);
  EXPECT_EQ(s.f.nextSeq, 41u);
  EXPECT_TRUE(s.probe.active());
  s.pass.nowUs = kNow + 60000;
  EXPECT_TRUE(filler.Run(s.pass, s.probe, s.estimator));
}

}  // namespace
}  // namespace quennix
