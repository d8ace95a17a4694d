/*
 * Drives SendHistory through sends, feedback, timeouts and restarts of the numbering, and checks
 * how the outcomes show in the listener calls, lost cells, results and bytes in flight. A message
 * is settled once, by feedback, timeout or restart, and later input must not change that. The
 * fixture's vectors collect output over several calls, so a test that looks at one stage alone
 * clears them first. Two tests connect the history to ArrivalLog and to HostCellCache.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/feedback/arrival_log.h"
#include "core/caches/host_cell_cache.h"
#include "core/feedback/send_history.h"

namespace quennix {
namespace {

class SendHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    history_.SetResultListener([this](uint32_t seq, bool acked) { told_.emplace_back(seq, acked); });
  }

  // Feedback covering base .. base + bits - 1 with the given arrivals (every arrival at 'at').
  static TransportFeedback Feedback(uint32_t base, std::vector<bool> arrived, uint64_t at = 5000) {
    TransportFeedback f;
    f.base = base;
    f.arrived = std::move(arrived);
    f.referenceTime = at;
    for (bool a : f.arrived) {
      if (a) f.deltas.push_back(0);
    }
    return f;
  }

  // ApplyFeedback appends to the three vectors and does not clear them;
  // RoundTripThroughTheArrivalLog relies on this to count results over many feedbacks.
  void Apply(const TransportFeedback& f) { history_.ApplyFeedback(f, lostCells_, results_, lostSeqs_); }

  SendHistory history_;
  std::vector<std::pair<uint32_t, bool>> told_;
  // Runs parallel to lostSeqs_: cells {5, 7, 9} with numbers {1, 1, 4} mean that message 1 lost
  // cells 5 and 7 and message 4 lost cell 9.
  std::vector<int32_t> lostCells_;
  std::vector<PacketResult> results_;
  std::vector<uint32_t> lostSeqs_;
};

TEST_F(SendHistoryTest, FeedbackSettlesEachMessageOnce) {
  history_.OnSingleSent(1, 40, 100, 1000, 0);
  history_.OnSingleSent(2, 41, 200, 1010, 0);
  // An untracked message counts towards the bytes in flight (100 + 200 + 50 = 350) and gets a
  // result, but causes no listener call, lost cell or lost number.
  history_.OnSingleSent(3, SendHistory::kUntracked, 50, 1020, 0);
  EXPECT_EQ(history_.BytesInFlight(), 350u);
  Apply(Feedback(1, {true, false, false}, 7000));
  EXPECT_EQ(told_, (std::vector<std::pair<uint32_t, bool>>{{1, true}, {2, false}})) << "parity is not told";
  EXPECT_EQ(lostCells_, (std::vector<int32_t>{41}));
  EXPECT_EQ(lostSeqs_, (std::vector<uint32_t>{2}));
  ASSERT_EQ(results_.size(), 3u);
  EXPECT_TRUE(results_[0].received);
  EXPECT_EQ(results_[0].arrivalTime, 7000u);
  EXPECT_EQ(results_[0].sendTime, 1000u);
  EXPECT_EQ(results_[0].size, 100u);
  EXPECT_FALSE(results_[1].received);
  // 0 stands for "did not arrive"; the time of a received message is raised to at least 1, so the
  // two stay distinct.
  EXPECT_EQ(results_[1].arrivalTime, 0u);
  EXPECT_EQ(history_.BytesInFlight(), 0u);
  EXPECT_EQ(history_.StateOf(2), SendState::Lost);

  // The same feedback again, or one that contradicts it, changes nothing.
  told_.clear(), results_.clear(), lostCells_.clear();
  Apply(Feedback(1, {true, true, true}));
  EXPECT_TRUE(told_.empty());
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(history_.StateOf(2), SendState::Lost);
}

TEST_F(SendHistoryTest, ArrivalTimesFollowTheDeltasAndStayPositive) {
  for (uint32_t seq = 1; seq <= 3; ++seq) history_.OnSingleSent(seq, -1, 10, 0, 0);
  TransportFeedback f = Feedback(1, {true, true, true}, 100);
  // Each delta counts units of 250 us from the arrival before it, not from the reference time:
  // 100, then 100 + 4 * 250 = 1100, then 1100 - 2 * 250 = 600.
  f.deltas = {0, 4, -2};
  Apply(f);
  ASSERT_EQ(results_.size(), 3u);
  EXPECT_EQ(results_[0].arrivalTime, 100u);
  EXPECT_EQ(results_[1].arrivalTime, 1100u);
  EXPECT_EQ(results_[2].arrivalTime, 600u);

  SendHistory early;
  early.OnSingleSent(1, -1, 10, 0, 0);
  early.OnSingleSent(2, -1, 10, 0, 0);
  TransportFeedback g = Feedback(1, {true, true}, 0);
  // The plain sums would be 0 and -1000; both are raised to 1.
  g.deltas = {0, -4};
  results_.clear();
  early.ApplyFeedback(g, lostCells_, results_, lostSeqs_);
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(results_[0].arrivalTime, 1u) << "a received message has an arrival time of at least 1";
  EXPECT_EQ(results_[1].arrivalTime, 1u);
}

TEST_F(SendHistoryTest, ACellSentAgainIsNotReportedWithTheOldMessage) {
  const int32_t cells[] = {5, 6, 7};
  history_.OnMessageSent(1, cells, 900, 0, 0);
  // Message 2 now answers for cell 6, so the loss of message 1 reports only 5 and 7. Reporting 6
  // too would re-send a cell that has just arrived.
  history_.OnSingleSent(2, 6, 300, 10, 0);  // cell 6 re-sent
  // Pieces of cell 9 registered under the first piece's seq.
  history_.OnSingleSent(3, 9, 1000, 20, 0);
  // The last argument names message 3 as the one the cell is registered under. Message 3 arrives,
  // yet the loss of this piece alone must report cell 9, under the piece's own number.
  history_.OnSingleSent(4, 9, 1000, 20, 3);
  Apply(Feedback(1, {false, true, true, false}));
  EXPECT_EQ(lostCells_, (std::vector<int32_t>{5, 7, 9}));
  EXPECT_EQ(lostSeqs_, (std::vector<uint32_t>{1, 1, 4}));
}

TEST_F(SendHistoryTest, GapsAreFilledWithLostPlaceholders) {
  history_.OnSingleSent(10, 1, 100, 1000, 0);
  // The jump from 10 to 13 creates records for 11 and 12, so the history stays contiguous with 4
  // records. They start out as Lost and add no bytes.
  history_.OnSingleSent(13, 2, 100, 2000, 0);
  EXPECT_EQ(history_.FirstSeq(), 10u);
  EXPECT_EQ(history_.Size(), 4u);
  EXPECT_EQ(history_.StateOf(11), SendState::Lost);
  EXPECT_EQ(history_.StateOf(12), SendState::Lost);
  EXPECT_EQ(history_.BytesInFlight(), 200u);
  Apply(Feedback(10, {true, false, false, true}));
  EXPECT_EQ(told_, (std::vector<std::pair<uint32_t, bool>>{{10, true}, {13, true}}));
  EXPECT_EQ(results_.size(), 2u) << "placeholders produce no results";
  std::vector<int32_t> lost;
  history_.ExpireLost(2000 + SendHistory::kLossTimeoutMicros + 1, lost);
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(told_.size(), 2u) << "placeholders are never told";
}

// A restart of the numbering must not swallow the outcome of what was still in flight.
TEST_F(SendHistoryTest, ResetReportsRecordsInFlightAsLost) {
  struct Case {
    const char* name;
    uint32_t newSeq;
  };
  // After 10 to 13 the next expected number is 14. Both 6 and 6000 restart the history; 6000 is
  // too far ahead for the gap to be filled with placeholders, as a jump of a few numbers is.
  for (const Case& c : {Case{"below the next expected", 6}, Case{"far ahead", 6000}}) {
    SCOPED_TRACE(c.name);
    SendHistory history;
    std::vector<std::pair<uint32_t, bool>> told;
    history.SetResultListener([&](uint32_t seq, bool acked) { told.emplace_back(seq, acked); });
    history.OnSingleSent(10, 1, 100, 1000, 0);
    history.OnSingleSent(11, 2, 100, 1000, 0);
    history.OnSingleSent(12, SendHistory::kUntracked, 100, 1000, 0);
    history.OnSingleSent(13, 3, 100, 1000, 0);
    std::vector<int32_t> ignored;
    std::vector<PacketResult> results;
    std::vector<uint32_t> seqs;
    TransportFeedback f;
    f.base = 11;
    f.arrived = {true};
    f.deltas = {0};
    history.ApplyFeedback(f, ignored, results, seqs);  // 11 acknowledged before the reset
    told.clear();

    // The send itself triggers the reset. 10 and 13 are told as lost, 11 is already settled and 12
    // is untracked.
    history.OnSingleSent(c.newSeq, 4, 70, 3000, 0);
    EXPECT_EQ(told, (std::vector<std::pair<uint32_t, bool>>{{10, false}, {13, false}}));
    EXPECT_EQ(history.FirstSeq(), c.newSeq);
    EXPECT_EQ(history.Size(), 1u);
    EXPECT_EQ(history.BytesInFlight(), 70u);
    std::vector<int32_t> lost;
    // OnSingleSent hands back no cells, so those of the reset wait for the next ExpireLost. At
    // 3000 the new message has age 0, so cells 1 and 3 can only come from the reset.
    history.ExpireLost(3000, lost);
    EXPECT_EQ(lost, (std::vector<int32_t>{1, 3})) << "their cells are handed over to be re-sent";
    lost.clear();
    history.ExpireLost(3001, lost);
    EXPECT_TRUE(lost.empty()) << "handed over once";
  }
}

// Wired as the session wires them, a reset frees the cache slots whose stores were in flight.
TEST_F(SendHistoryTest, ResetFreesPendingCacheSlotsThroughTheListener) {
  HostCellCache cache;
  SendHistory history;
  history.SetResultListener([&](uint32_t seq, bool acked) {
    if (acked) cache.OnMessageAcked(seq); else cache.OnMessageLost(seq);
  });
  uint16_t slot = 0;
  // The cache finds the slot again by message number, so Insert gets the same number, 20, that the
  // message is then sent under.
  ASSERT_TRUE(cache.Insert(0xCE11, 20, 1, slot));
  history.OnSingleSent(20, 3, 500, 1000, 0);
  ASSERT_EQ(cache.State(slot), CacheSlotState::Pending);
  history.OnSingleSent(1, 4, 500, 1100, 0);  // a new numbering
  EXPECT_EQ(cache.State(slot), CacheSlotState::Free);
  uint16_t again = 0;
  EXPECT_TRUE(cache.Insert(0xCE11, 2, 1, again)) << "the cell can be stored again";
}

TEST_F(SendHistoryTest, TimeoutLosesOnceAndOldRecordsLeave) {
  history_.OnSingleSent(1, 8, 100, 1'000'000, 0);
  history_.OnSingleSent(2, 9, 100, 1'500'000, 0);
  std::vector<int32_t> lost;
  // Message 1 is exactly 1'000'000 us old here and expires one microsecond later, when message 2
  // is only 500'001 us old and stays in flight.
  history_.ExpireLost(2'000'000, lost);
  EXPECT_TRUE(lost.empty()) << "exactly at the timeout is not yet overdue";
  history_.ExpireLost(2'000'001, lost);
  EXPECT_EQ(lost, (std::vector<int32_t>{8}));
  EXPECT_EQ(told_, (std::vector<std::pair<uint32_t, bool>>{{1, false}}));
  EXPECT_EQ(history_.BytesInFlight(), 100u);

  // Late feedback about the expired message changes nothing; the other one is still decided.
  Apply(Feedback(1, {true, true}));
  EXPECT_EQ(told_, (std::vector<std::pair<uint32_t, bool>>{{1, false}, {2, true}}));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].seq, 2u);

  lost.clear();
  // Message 1, now 2'000'001 us old, leaves the history, while message 2 at 1'500'001 us stays.
  // Settled records outlive the loss timeout, so late feedback still meets a fixed outcome.
  history_.ExpireLost(3'000'001, lost);
  EXPECT_EQ(history_.FirstSeq(), 2u);
  EXPECT_EQ(history_.Size(), 1u);
  history_.ExpireLost(3'500'001, lost);
  EXPECT_EQ(history_.Size(), 0u);
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(told_.size(), 2u);

  // After the history ran empty any number starts it again.
  history_.OnSingleSent(50, 1, 10, 4'000'000, 0);
  // The jump from 2 to 50 makes no placeholders, because no record is left to join up with.
  EXPECT_EQ(history_.FirstSeq(), 50u);
  history_.ExpireLost(5'000'001, lost);
  EXPECT_EQ(lost, (std::vector<int32_t>{1}));
}

// The viewer's log and the host's history together: every message is settled exactly once, with
// arrival times within one delta unit of the truth, also when the numbers run across the 32-bit
// wrap (a session that began just below it, or one that has sent 2^32 messages).
TEST_F(SendHistoryTest, RoundTripThroughTheArrivalLog) {
  // 1 stays clear of the wrap, 0xFFFFF800 crosses it after 2048 of the 4096 messages, and
  // 0xFFFFFFFF right after the first.
  for (const uint32_t first : {1u, 0xFFFFF800u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(first);
    SendHistory history;
    std::vector<std::pair<uint32_t, bool>> told;
    history.SetResultListener([&](uint32_t seq, bool acked) { told.emplace_back(seq, acked); });
    lostCells_.clear();
    results_.clear();
    ArrivalLog log;
    const uint64_t viewerStart = 9'000'000;
    std::vector<uint64_t> truth(4096, 0);
    // Takes each feedback through the wire format, so the parser's limits apply too. A failing
    // ASSERT returns from this lambda only, not from the test.
    auto apply = [&](const TransportFeedback& f) {
      ASSERT_LE(f.arrived.size(), size_t{kFeedbackMaxCount});
      const Bytes wire = SerializeTransportFeedback(f);
      TransportFeedback parsed;
      ASSERT_TRUE(ParseTransportFeedback(wire.data(), wire.size(), parsed));
      history.ApplyFeedback(parsed, lostCells_, results_, lostSeqs_);
    };
    for (uint32_t i = 0; i < 4096; ++i) {
      const uint32_t seq = first + i;
      history.OnSingleSent(seq, int32_t(i % 100), 1000, uint64_t{i} * 10 + 10, 0);
      // The last message, i = 4095 = 7 * 585, is not among the lost ones. Feedback ends at the
      // newest arrival, so a lost last message would stay in flight and break the counts below.
      if (i % 7 == 6) continue;  // lost
      truth[i] = viewerStart + uint64_t{i} * 87;
      log.OnArrival(seq, truth[i]);
      TransportFeedback f;
      if (log.FeedbackDue(truth[i]) && log.BuildFeedback(f, truth[i])) apply(f);
      ASSERT_LT(log.Pending(), 400u);  // what the 20 ms reorder hold keeps back
    }
    TransportFeedback f;
    ASSERT_TRUE(log.BuildFeedback(f, viewerStart + 4096 * 87 + 100'000));
    apply(f);
    EXPECT_EQ(told.size(), 4096u);
    EXPECT_EQ(history.BytesInFlight(), 0u);
    EXPECT_EQ(results_.size(), 4096u);
    for (const PacketResult& r : results_) {
      // Unsigned subtraction gives the index across the wrap too: with first 0xFFFFF800, number 0
      // gives 0x800 = 2048.
      const uint32_t i = r.seq - first;
      ASSERT_LT(i, 4096u);
      EXPECT_EQ(r.received, i % 7 != 6) << r.seq;
      if (r.received) {
        ASSERT_LT(std::abs(int64_t(r.arrivalTime) - int64_t(truth[i])), 250) << r.seq;
      }
    }
  }
}

// A reference time too large for the signed arithmetic of the arrival times is clamped.
TEST_F(SendHistoryTest, HugeReferenceTimeIsClamped) {
  history_.OnSingleSent(1, 1, 10, 100, 0);
  history_.OnSingleSent(2, 2, 10, 100, 0);
  // Passed in directly, since ParseTransportFeedback refuses such a value. Read as signed 64-bit
  // it would be -1.
  TransportFeedback f = Feedback(1, {true, true}, ~uint64_t{0});
  f.deltas = {0, 32767};
  Apply(f);
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(results_[0].arrivalTime, kFeedbackMaxReferenceTime);
  // The limit leaves room for deltas: 32767 * 250 = 8'191'750 us still fit on top of it.
  EXPECT_EQ(results_[1].arrivalTime, kFeedbackMaxReferenceTime + 32767 * 250);
}

}  // namespace
}  // namespace quennix
