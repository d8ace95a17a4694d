#include "host/sending/pacer_drain.h"

#include <gtest/gtest.h>

#include "host/sending/loss_handler.h"
#include "host/send_fixture.h"
#include "host/video_frames_for_test.h"

namespace quennix {
namespace {

using test::AddSentFrame;
using test::SendFixture;

constexpr uint64_t kNow = 50'000'000;

// A frame of `fragments` fragments queued for its first send, with one parity message after them.
void QueueFrame(SendFixture& f, uint32_t frameNumber, uint16_t fragments, bool key = true) {
  VideoFrameRecord& r = AddSentFrame(f.video, f.nextSeq, frameNumber, fragments, key, kNow, {1});
  for (uint16_t i = 0; i < fragments; ++i) f.video.queue.Push({r.fragments[i], r.firstSeq + i, false});
  const uint32_t paritySeq = f.nextSeq++;
  r.seqs.push_back(paritySeq);
  f.video.queue.Push({std::make_shared<Bytes>(120, 0), paritySeq, true});
}

// Leaves exactly `bytes` of pacing budget (the bucket holds 3000 at the lowest rate).
void SetBudget(SendFixture& f, int64_t bytes) {
  f.pacing.SetRate(16000, 1.0);
  f.pacing.Refill(kNow);
  f.pacing.Consume(static_cast<uint64_t>(3000 - bytes));
}

TEST(PacerDrainTest, PacingGate) {
  struct Case {
    const char* what;
    int64_t budget;
    size_t sent;  // of 3 fragments (118 bytes each) and one parity message (120)
  };
  const Case cases[] = {
      {"no budget: nothing", 0, 0},
      {"one byte sends one whole message", 1, 1},
      {"118 bytes: exactly one", 118, 1},
      {"119 bytes: a second one into debt", 119, 2},
      {"plenty: everything", 3000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendFixture f;
    LossHandler loss(f.Context());
    PacerDrain drain(f.Context(), loss);
    QueueFrame(f, 1, 3);
    SetBudget(f, c.budget);
    const uint64_t bytes = drain.DrainPacerQueue(kNow);
    ASSERT_EQ(f.channel.sent.size(), c.sent);
    EXPECT_EQ(f.video.queue.size(), 4 - c.sent);
    uint64_t expected = 0;
    for (size_t i = 0; i < c.sent; ++i) {
      expected += f.channel.sent[i].size();
      EXPECT_EQ(f.history.StateOf(1 + static_cast<uint32_t>(i)), SendState::InFlight);
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(f.pacing.TotalConsumed(), 3000 - c.budget + expected);
    EXPECT_EQ(f.stats.bytesSent[13].load(), expected);
    EXPECT_EQ(f.history.BytesInFlight(), expected);
  }
}

TEST(PacerDrainTest, SentFragmentsReportResultsParityDoesNot) {
  SendFixture f;
  LossHandler loss(f.Context());
  PacerDrain drain(f.Context(), loss);
  QueueFrame(f, 1, 1);  // fragment seq 1, parity seq 2
  SetBudget(f, 3000);
  drain.DrainPacerQueue(kNow);
  f.history.ExpireLost(kNow + SendHistory::kLossTimeoutMicros + 1, f.results.lostCells);
  EXPECT_EQ(f.results.lost, std::vector<uint32_t>{1});
}

// When the channel fails, nothing taken from the queue is dropped unaccounted for: every queued
// fragment is retransmitted (or its frame given up), not only the one that failed.
TEST(PacerDrainTest, FailedDrainRecoversEveryQueuedMessage) {
  struct Case {
    const char* what;
    bool open;
    bool throws;
    size_t acceptLimit;
  };
  const Case cases[] = {
      {"closed channel", false, false, 100},
      {"refused send", true, false, 1},
      {"throwing send", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendFixture f;
    LossHandler loss(f.Context());
    PacerDrain drain(f.Context(), loss);
    QueueFrame(f, 1, 3);  // seqs 1..3, parity 4
    QueueFrame(f, 2, 2, false);  // seqs 5..6, parity 7
    f.channel.open = c.open;
    f.channel.throwOnFailure = c.throws;
    f.channel.acceptLimit = c.acceptLimit;
    SetBudget(f, 3000);
    drain.DrainPacerQueue(kNow);
    const size_t sent = f.channel.sent.size();
    // One retransmission queued per fragment that was not sent; parity is not retransmitted.
    EXPECT_EQ(f.video.queue.size(), 5 - sent);
    for (const SendQueueEntry& e : f.video.queue.entries()) {
      EXPECT_GE(e.seq, 8u);
      EXPECT_FALSE(e.parity);
    }
    EXPECT_EQ(f.video.history[0].sendCounts[2], 1);
    EXPECT_EQ(f.video.history[1].sendCounts[0], 1);
    EXPECT_EQ(f.video.history[1].sendCounts[1], 1);
  }
}

TEST(PacerDrainTest, RepeatedFailuresGiveTheFramesUp) {
  SendFixture f;
  LossHandler loss(f.Context());
  PacerDrain drain(f.Context(), loss);
  f.video.recovery.recoveryPending = false;
  QueueFrame(f, 1, 2);
  f.channel.open = false;
  for (int i = 0; i < 3; ++i) {
    SetBudget(f, 3000);
    drain.DrainPacerQueue(kNow);
  }
  EXPECT_TRUE(f.video.queue.empty());
  EXPECT_TRUE(f.video.history.empty());
  EXPECT_TRUE(f.cells.dirty[1]);
  EXPECT_TRUE(f.video.recovery.recoveryPending);
}

TEST(PacerDrainTest, EmptyQueueDoesNothing) {
  SendFixture f;
  LossHandler loss(f.Context());
  PacerDrain drain(f.Context(), loss);
  SetBudget(f, 3000);
  EXPECT_EQ(drain.DrainPacerQueue(kNow), 0u);
  EXPECT_EQ(f.pacing.TotalConsumed(), 0u);
}

}  // namespace
}  // namespace quennix
