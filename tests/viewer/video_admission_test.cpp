/*
 * Checks when a video frame may go on to the decoder and what is remembered about frames already
 * let through. Decide judges a frame from its flags, the reference it names and whether a frame is
 * missing before it; Admit then records it as pending and, if flagged, as a long-term reference.
 * Wait, Break and TakeDecoded change that record, which later decisions and reports rest on.
 */
#include "viewer/video_admission.h"

#include <gtest/gtest.h>

#include "core/wire/fragment_header.h"

namespace quennix {
namespace {

constexpr uint8_t kIdr = FragmentHeader::kIdr, kRecovery = FragmentHeader::kLtrRecovery,
                  kLongTerm = FragmentHeader::kLongTermReference;

TEST(VideoAdmissionTest, AdmissionTable) {
  struct Case {
    const char* name;
    bool waiting;
    uint8_t flags;
    uint32_t reference;  // frame 7 is held as a long-term reference
    bool previousMissing;
    bool admit, chainRestored, refUnknown, waitingAfter;
  };
  // Four inputs follow each name, then the four expected results. A recovery frame passes in
  // either state when its reference is held, while other frames need an unbroken chain.
  const Case cases[] = {
      {"decoding, IDR", false, kIdr, 0, false, true, false, false, false},
      {"decoding, recovery from a held reference", false, kRecovery, 7, false, true, true, false, false},
      {"decoding, recovery from an unknown reference", false, kRecovery, 8, false, false, false, true, true},
      {"decoding, other with a frame missing before it", false, 0, 0, true, false, false, false, true},
      {"decoding, other in order", false, 0, 0, false, true, false, false, false},
      {"decoding, long-term reference in order", false, kLongTerm, 0, false, true, false, false, false},
      {"waiting, IDR", true, kIdr, 0, false, true, false, false, false},
      {"waiting, IDR that is also a long-term reference", true, kIdr | kLongTerm, 0, false, true, false, false, false},
      {"waiting, recovery from a held reference", true, kRecovery, 7, false, true, true, false, false},
      {"waiting, recovery from an unknown reference", true, kRecovery, 8, false, false, false, true, true},
      {"waiting, other in order", true, 0, 0, false, false, false, false, true},
      {"waiting, other with a frame missing", true, 0, 0, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    VideoAdmission a;
    // Frame 7 becomes a held reference in each row, so a recovery naming 7 is known and one naming
    // 8 is not.
    a.Admit(kIdr | kLongTerm, {7, 0, 0, {}});
    if (c.waiting) a.Wait();
    const auto d = a.Decide(c.flags, c.reference, c.previousMissing);
    EXPECT_EQ(d.admit, c.admit) << c.name;
    EXPECT_EQ(d.chainRestored, c.chainRestored) << c.name;
    EXPECT_EQ(d.refUnknown, c.refUnknown) << c.name;
    // No Admit follows Decide here, so the change of waiting state comes from Decide itself:
    // "waiting, IDR" begins true and ends false.
    EXPECT_EQ(a.WaitingForIdr(), c.waitingAfter) << c.name;
  }
}

TEST(VideoAdmissionTest, LongTermReferences) {
  VideoAdmission a;
  a.Admit(kIdr | kLongTerm, {1, 0, 0, {}});
  // Frame 1 and these eight make nine references, one above the limit, so frame 1 drops out.
  for (uint32_t f = 2; f <= 9; ++f) a.Admit(kLongTerm, {f, 0, 0, {}});
  EXPECT_EQ(a.LtrFrames(), (std::deque<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9})) << "at most 8, the oldest leaves first";
  EXPECT_FALSE(a.Decide(kRecovery, 1, false).admit) << "the 9th-newest reference is no longer held";
  a.Admit(kIdr | kLongTerm, {20, 0, 0, {}});
  EXPECT_EQ(a.LtrFrames(), std::deque<uint32_t>{20}) << "an IDR empties the list";
  a.Break();
  EXPECT_TRUE(a.LtrFrames().empty());
  EXPECT_EQ(a.PendingCount(), 0u);
  EXPECT_FALSE(a.Decide(kRecovery, 20, false).admit) << "a decode failure forgets every reference";
}

TEST(VideoAdmissionTest, DecodedReportRemovesEverythingUpToIt) {
  VideoAdmission a;
  for (uint32_t f : {10u, 11u, 12u, 13u}) a.Admit(0, {f, f * 2, f * 100, {}});
  const auto taken = a.TakeDecoded(12);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken.front().frameNumber, 10u);
  EXPECT_EQ(taken.back().captureUs, 1200u);
  // The report for 11 comes after the one for 12; only 13 is pending, so it takes nothing.
  EXPECT_TRUE(a.TakeDecoded(11).empty());
  EXPECT_EQ(a.PendingCount(), 1u);
  // Frame 13 and these hundred would make 101 pending entries; the list is held to 64.
  for (uint32_t f = 100; f < 200; ++f) a.Admit(0, {f, 0, 0, {}});
  EXPECT_EQ(a.PendingCount(), 64u);
}

}  // namespace
}  // namespace quennix
