#include "host/sending/loss_handler.h"

#include <gtest/gtest.h>

#include "core/wire/byte_reader.h"
#include "core/feedback/transport_feedback.h"
#include "support/log_capture.h"
#include "host/send_fixture.h"
#include "host/video_frames_for_test.h"

namespace quennix {
namespace {

using test::AddSentFrame;
using test::SendFixture;

constexpr uint64_t kNow = 100'000'000;

// Feeds one feedback covering base .. base + arrived.size() - 1 the way the feedback handler does.
void Feedback(SendFixture& f, uint32_t base, std::vector<bool> arrived) {
  TransportFeedback fb;
  fb.base = base;
  fb.arrived = std::move(arrived);
  fb.referenceTime = 1000;
  for (bool a : fb.arrived) {
    if (a) fb.deltas.push_back(4);
  }
  std::lock_guard<std::mutex> lock(f.congestionMutex);
  std::vector<PacketResult> results;
  f.history.ApplyFeedback(fb, f.results.lostCells, results, f.results.lostCarriers);
  f.results.packetResults.insert(f.results.packetResults.end(), results.begin(), results.end());
}

uint32_t ReadSeq(const Bytes& message) {
  ByteReader r(message.data() + 5, message.size() - 5);
  uint32_t seq = 0;
  r.ReadU32(seq);
  return seq;
}

// Four bundles (seqs 10..13, cells 0..3) and one parity message (14) of tile frame 20.
struct ParityGroupCase {
  const char* what;
  std::vector<bool> arrived;  // seqs 10..14
  uint32_t framesLater;       // current tile frame - the group's
  bool moveAfterGroup;        // a FrameHeader with moves sent after the group's first message
  bool cellResent;            // the lost cell 3 is dirty again
};

TEST(LossHandlerTest, LostTileForgivenWhenParityRebuildsIt) {
  const ParityGroupCase cases[] = {
      {"4 of 5 received", {true, true, true, false, true}, 3, false, false},
      {"a move after the group's first message", {true, true, true, false, true}, 3, true, true},
      {"the group is 32 tile frames old", {true, true, true, false, true}, 32, false, true},
      {"31 tile frames old still counts", {true, true, true, false, true}, 31, false, false},
      {"only 3 received", {true, true, true, false, false}, 3, false, true},
  };
  for (const ParityGroupCase& c : cases) {
    SCOPED_TRACE(c.what);
    SendFixture f;
    LossHandler loss(f.Context());
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t cell = i;
      f.history.OnMessageSent(10 + i, std::span(&cell, 1), 900, kNow - 1000, 0);
    }
    f.history.OnSingleSent(14, SendHistory::kUntracked, 900, kNow - 1000, 0);
    TileFecGroup group;
    group.firstDataSeq = 10;
    group.firstParitySeq = 14;
    group.tileFrame = 20;
    group.dataCount = 4;
    group.parityCount = 1;
    f.fecGroups.Store(group);
    f.lastTileFrame = 20 + c.framesLater;
    if (c.moveAfterGroup) f.cells.moveHistory.Push(15, {MoveRect{0, 0, 64, 0, 64, 64}});
    Feedback(f, 10, c.arrived);
    loss.ProcessSendResults(kNow);
    EXPECT_EQ(f.cells.dirty[3], c.cellResent);
    EXPECT_FALSE(f.cells.dirty[0]);
    EXPECT_TRUE(f.fecGroups.empty());  // every result known: the group is done
  }
}

TEST(LossHandlerTest, LostSeqsRedirtyMovesSinceTheOldestLossAndFreeCacheSlots) {
  SendFixture f;  // 10 x 6 cells
  LossHandler loss(f.Context());
  uint16_t slot = 0;
  ASSERT_TRUE(f.cache.Insert(0xABC, 31, 1, slot));
  const int32_t cell = 7;
  f.history.OnSingleSent(30, SendHistory::kSeveralOrNoCell, 100, kNow, 0);  // a FrameHeader with a move
  f.history.OnMessageSent(31, std::span(&cell, 1), 100, kNow, 0);
  f.cells.moveHistory.Push(20, {MoveRect{0, 0, 256, 64, 64, 64}});  // older: not collected
  f.cells.moveHistory.Push(30, {MoveRect{0, 0, 128, 64, 64, 64}});  // destination: cell 12
  Feedback(f, 30, {false, false});
  loss.ProcessSendResults(kNow);
  EXPECT_TRUE(f.cells.dirty[7]);
  EXPECT_TRUE(f.cells.dirty[12]);
  EXPECT_FALSE(f.cells.dirty[14]);
  EXPECT_EQ(f.cache.State(slot), CacheSlotState::Free);
  EXPECT_EQ(f.stats.cellsLost.load(), 1u);
}

TEST(LossHandlerTest, ExpiredMessagesComeBackAsDirtyCells) {
  SendFixture f;
  LossHandler loss(f.Context());
  const int32_t cells[] = {4, 5};
  f.history.OnMessageSent(40, cells, 500, kNow, 0);
  loss.ProcessSendResults(kNow + SendHistory::kLossTimeoutMicros + 1);
  EXPECT_TRUE(f.cells.dirty[4]);
  EXPECT_TRUE(f.cells.dirty[5]);
  EXPECT_EQ(f.stats.cellsLost.load(), 2u);
}

struct GiveUpCase {
  const char* what;
  bool key;
  uint64_t rttUs;
  uint64_t ageUs;
  uint8_t sendCount;
  bool retransmitted;
};

TEST(LossHandlerTest, RetransmitOrGiveUp) {
  const GiveUpCase cases[] = {
      {"non-key, round trip 120 ms: given up", false, 120000, 1000, 0, false},
      {"non-key, round trip 80 ms, young: retransmitted", false, 80000, 1000, 0, true},
      {"non-key, round trip exactly 100 ms: retransmitted", false, 100000, 1000, 0, true},
      {"non-key at 600 ms: given up", false, 0, 600000, 0, false},
      {"non-key at 599.999 ms: retransmitted", false, 0, 599999, 0, true},
      {"key, slow round trip still retransmitted", true, 500000, 1000, 0, true},
      {"key at 4.9 s: retransmitted", true, 0, 4900000, 1, true},
      {"key at 5 s: given up", true, 0, 5000000, 0, false},
      {"sent three times already: given up", true, 0, 1000, 2, false},
  };
  for (const GiveUpCase& c : cases) {
    SCOPED_TRACE(c.what);
    SendFixture f;
    LossHandler loss(f.Context());
    f.rttUs = c.rttUs;
    f.nextSeq = 100;
    VideoFrameRecord& r = AddSentFrame(f.video, f.nextSeq, 7, 3, c.key, kNow - c.ageUs, {2, 3});
    r.sendCounts[1] = c.sendCount;
    const uint32_t lostSeq = 101;
    loss.RecoverLostVideo(std::span(&lostSeq, 1), kNow);
    if (c.retransmitted) {
      ASSERT_EQ(f.video.queue.size(), 1u);
      const SendQueueEntry& e = f.video.queue.Front();
      EXPECT_EQ(e.seq, 103u);
      EXPECT_EQ(ReadSeq(*e.bytes), 103u);
      EXPECT_FALSE(e.parity);
      // Everything but the seq is the original fragment.
      Bytes expected = *f.video.history[0].fragments[1];
      StoreU32At(expected, 5, 103);
      EXPECT_EQ(*e.bytes, expected);
      EXPECT_EQ(f.video.sequenceMap.at(103).fragment, 1);
      EXPECT_EQ(f.video.history[0].sendCounts[1], c.sendCount + 1);
      EXPECT_EQ(f.video.history[0].seqs.back(), 103u);
      EXPECT_EQ(f.nextSeq, 104u);
    } else {
      EXPECT_TRUE(f.video.queue.empty());
      EXPECT_TRUE(f.video.history.empty());
      EXPECT_TRUE(f.video.sequenceMap.empty());
      EXPECT_TRUE(f.cells.dirty[2] && f.cells.dirty[3]);
      EXPECT_TRUE(f.video.recovery.recoveryPending);
      EXPECT_EQ(f.nextSeq, 103u);
    }
  }
}

TEST(LossHandlerTest, KeyFrameRetransmittedTwiceThenGivenUpWithNewerFrames) {
  SendFixture f;
  LossHandler loss(f.Context());
  f.video.recovery.recoveryPending = false;
  AddSentFrame(f.video, f.nextSeq, 9, 2, false, kNow - 3000, {1});       // older, kept
  AddSentFrame(f.video, f.nextSeq, 10, 2, true, kNow - 2000, {2, 3});    // seqs 3, 4
  AddSentFrame(f.video, f.nextSeq, 11, 2, false, kNow - 1000, {5});
  f.video.recovery.ltr[0] = {9, true, true};
  f.video.recovery.ltr[1] = {10, true, false};

  uint32_t lost = 4;
  for (int attempt = 0; attempt < 2; ++attempt) {
    loss.RecoverLostVideo(std::span(&lost, 1), kNow);
    ASSERT_EQ(f.video.queue.size(), 1u) << attempt;
    lost = f.video.queue.Front().seq;  // the copy is lost as well
    f.video.queue.Clear();
  }
  EXPECT_EQ(f.video.history[1].sendCounts[1], 2);

  test::LogCapture log;
  loss.RecoverLostVideo(std::span(&lost, 1), kNow);
  EXPECT_TRUE(log.Contains("[HostSession] Video fragment lost beyond recovery: re-sending its cells, next video "
                           "frame is an LTR recovery frame or an IDR."));
  EXPECT_TRUE(f.video.queue.empty());
  ASSERT_EQ(f.video.history.size(), 1u);
  EXPECT_EQ(f.video.history[0].frameNumber, 9u);
  EXPECT_TRUE(f.cells.dirty[2] && f.cells.dirty[3] && f.cells.dirty[5]);
  EXPECT_FALSE(f.cells.dirty[1]);
  EXPECT_TRUE(f.video.recovery.recoveryPending);
  EXPECT_TRUE(f.video.recovery.referenceValid);
  EXPECT_EQ(f.video.recovery.referenceFrame, 9u);
  EXPECT_TRUE(f.video.recovery.ltr[0].valid);
  EXPECT_FALSE(f.video.recovery.ltr[1].valid);
  // Only frame 9's two fragments are still mapped.
  EXPECT_EQ(f.video.sequenceMap.size(), 2u);
}

TEST(LossHandlerTest, OlderRecoveryReferenceWins) {
  SendFixture f;
  LossHandler loss(f.Context());
  f.video.recovery.referenceValid = true;
  f.video.recovery.referenceFrame = 3;
  AddSentFrame(f.video, f.nextSeq, 10, 1, false, kNow, {1});
  f.rttUs = 200000;
  const uint32_t lost = 1;
  loss.RecoverLostVideo(std::span(&lost, 1), kNow);
  EXPECT_EQ(f.video.recovery.referenceFrame, 3u);
}

TEST(LossHandlerTest, LossBeforeANewerKeyFrameIsIgnored) {
  SendFixture f;
  LossHandler loss(f.Context());
  f.rttUs = 200000;  // would give a non-key frame up at once
  AddSentFrame(f.video, f.nextSeq, 5, 2, false, kNow, {1});
  AddSentFrame(f.video, f.nextSeq, 6, 2, true, kNow, {2});
  const uint32_t lost = 1;
  loss.RecoverLostVideo(std::span(&lost, 1), kNow);
  EXPECT_EQ(f.video.history.size(), 2u);
  EXPECT_TRUE(f.video.queue.empty());
  EXPECT_FALSE(f.cells.dirty[1]);
}

TEST(LossHandlerTest, UnknownSeqsAreIgnored) {
  SendFixture f;
  LossHandler loss(f.Context());
  AddSentFrame(f.video, f.nextSeq, 5, 1, false, kNow, {1});
  f.video.sequenceMap[77] = {99, 0};  // frame no longer in the history
  const uint32_t lost[] = {50, 77};
  loss.RecoverLostVideo(lost, kNow);
  EXPECT_EQ(f.video.history.size(), 1u);
  EXPECT_TRUE(f.video.queue.empty());
}

TEST(LossHandlerTest, PruneKeepsAtMost256RecentRecordsAndRecyclesBuffers) {
  SendFixture f;
  LossHandler loss(f.Context());
  for (uint32_t i = 0; i < 10; ++i) AddSentFrame(f.video, f.nextSeq, i, 1, false, kNow - 9'000'000, {1});
  for (uint32_t i = 10; i < 300; ++i) AddSentFrame(f.video, f.nextSeq, i, 1, false, kNow - 1000, {1});
  // A fragment still queued is not pooled.
  f.video.queue.Push({f.video.history[20].fragments[0], 21, false});
  loss.ProcessSendResults(kNow);  // no loss: prune
  ASSERT_EQ(f.video.history.size(), 256u);
  EXPECT_EQ(f.video.history[0].frameNumber, 44u);
  EXPECT_EQ(f.video.sequenceMap.size(), 256u);
  EXPECT_EQ(f.video.sequenceMap.count(1), 0u);
  EXPECT_EQ(f.video.pool.FreeCount(), 43u);
  EXPECT_EQ(f.video.queue.Front().bytes->size(), 118u);  // untouched
}

TEST(LossHandlerTest, AcknowledgedFramesConfirmTheirLongTermReference) {
  SendFixture f;
  LossHandler loss(f.Context());
  AddSentFrame(f.video, f.nextSeq, 12, 2, false, kNow, {1});  // seqs 1, 2
  f.video.recovery.ltr[1] = {12, true, false};
  for (uint32_t seq = 1; seq <= 2; ++seq) f.history.OnSingleSent(seq, SendHistory::kSeveralOrNoCell, 113, kNow, 0);

  Feedback(f, 1, {true});
  {
    std::lock_guard<std::mutex> lock(f.congestionMutex);
    f.results.acked.push_back(1);  // the same fragment reported twice
  }
  loss.ProcessSendResults(kNow);
  EXPECT_EQ(f.video.history[0].ackedCount, 1u);
  EXPECT_FALSE(f.video.recovery.ltr[1].acknowledged);

  Feedback(f, 2, {true});
  loss.ProcessSendResults(kNow);
  EXPECT_EQ(f.video.history[0].ackedCount, 2u);
  EXPECT_TRUE(f.video.recovery.ltr[1].acknowledged);
}

}  // namespace
}  // namespace quennix
