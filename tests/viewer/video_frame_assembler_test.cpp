/*
 * Feeds fragments, parity and clock steps to the assembler that turns them back into whole video
 * frames, and checks which frames come out and in what order. Finished frames are appended to a
 * vector passed in by the caller, either while a fragment or parity is being added or when
 * EmitCompleteFrames runs at a later time. Incomplete and blocked frames stay inside the assembler
 * between calls, so the result of a step depends on the steps before it.
 */
#include "viewer/video_frame_assembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace quennix {
namespace {

constexpr uint8_t kIdr = FragmentHeader::kIdr, kRecovery = FragmentHeader::kLtrRecovery;

// Bundles the assembler with its output and a clock that moves only through Tick. The output is
// never cleared, so Emitted lists every frame since the start of the test.
struct AssemblerUnderTest {
  // A whole frame of count fragments; fragment i holds bytes of value frame + i.
  void Frame(uint32_t frame, uint8_t flags, uint16_t count = 1, int skip = -1) {
    for (uint16_t i = 0; i < count; ++i) {
      // The default of -1 matches no index, so nothing is left out unless a test asks for a lost
      // fragment.
      if (i == skip) continue;
      Fragment(frame, i, count, flags, Bytes(10 + i, static_cast<uint8_t>(frame + i)));
    }
  }
  bool Fragment(uint32_t frame, uint16_t index, uint16_t count, uint8_t flags, const Bytes& data) {
    return a.AddDataFragment({0, frame, index, count, flags}, data, now, out);
  }
  void Tick(uint64_t us) {
    now += us;
    a.EmitCompleteFrames(now, out);
  }
  std::vector<uint32_t> Emitted() const {
    std::vector<uint32_t> numbers;
    for (const auto& f : out) numbers.push_back(f.frameNumber);
    return numbers;
  }

  VideoFrameAssembler a;
  std::vector<AssembledVideoFrame> out;
  uint64_t now = 1000000;
};

TEST(VideoFrameAssemblerTest, FirstFrameHandedOnIsAnIdr) {
  AssemblerUnderTest t;
  t.Frame(5, 0);
  // A full second is longer than the 600 ms gap time-out, so the frame is held for want of an IDR
  // and not because of a gap.
  t.Tick(1000000);
  EXPECT_TRUE(t.out.empty()) << "a P-frame is held before the first IDR";
  t.Frame(6, kIdr);
  EXPECT_EQ(t.Emitted(), std::vector<uint32_t>{6});
  EXPECT_EQ(t.a.FrameCount(), 0u) << "the older P-frame is discarded";
  EXPECT_FALSE(t.Fragment(5, 0, 1, 0, Bytes(3, 1))) << "not newer than the last emitted frame";
}

TEST(VideoFrameAssemblerTest, GapIsSkippedAfter600MillisecondsUnlessARecoveryFrameComes) {
  AssemblerUnderTest t;
  t.Frame(10, kIdr);
  t.Frame(11, 0, 2, 1);  // one fragment lost
  t.Frame(12, 0);
  t.Frame(13, 0);
  EXPECT_EQ(t.Emitted(), std::vector<uint32_t>{10});
  t.Tick(599999);
  EXPECT_EQ(t.Emitted(), std::vector<uint32_t>{10});
  // This brings the wait to exactly 600000 us, which is enough. Frame 12 then carries
  // previousMissing because 11 never came out; 13 follows 12 directly and does not.
  t.Tick(1);
  ASSERT_EQ(t.Emitted(), (std::vector<uint32_t>{10, 12, 13}));
  EXPECT_TRUE(t.out[1].previousMissing);
  EXPECT_FALSE(t.out[2].previousMissing);

  AssemblerUnderTest r;
  r.Frame(10, kIdr);
  r.Frame(11, 0, 2, 1);
  r.Frame(12, 0);
  r.Frame(13, 0);
  // The recovery frame goes out at once, with no Tick, and overtakes the complete frames 12 and 13
  // that were blocked behind 11.
  r.Frame(14, kRecovery);
  ASSERT_EQ(r.Emitted(), (std::vector<uint32_t>{10, 14}));
  EXPECT_FALSE(r.out[1].previousMissing);
  EXPECT_EQ(r.a.FrameCount(), 0u) << "11 to 13 are discarded";
}

TEST(VideoFrameAssemblerTest, FramesInOrderAreJoinedInIndexOrder) {
  AssemblerUnderTest t;
  t.Fragment(1, 1, 2, kIdr, Bytes{3, 4});
  t.Fragment(1, 0, 2, kIdr, Bytes{1, 2});
  t.Frame(2, 0);
  ASSERT_EQ(t.Emitted(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(t.out[0].unit, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(t.out[0].flags, kIdr);
}

TEST(VideoFrameAssemblerTest, ContradictingOrRepeatedFragmentsAreNotUsed) {
  AssemblerUnderTest t;
  // Index 2 never arrives, so frame 1 stays open and each later fragment is judged against the
  // same entry of three.
  EXPECT_TRUE(t.Fragment(1, 0, 3, kIdr, Bytes{1}));
  EXPECT_FALSE(t.Fragment(1, 1, 4, kIdr, Bytes{2})) << "another fragment count";
  EXPECT_FALSE(t.Fragment(1, 0, 3, kIdr, Bytes{9})) << "a repeat";
  EXPECT_FALSE(t.Fragment(1, 1, 3, kIdr, Bytes{})) << "no data";
  EXPECT_FALSE(t.Fragment(1, 1, 3, kIdr, Bytes(1081, 0))) << "more data than a fragment holds";
}

TEST(VideoFrameAssemblerTest, XorParityRebuildsOneFragment) {
  AssemblerUnderTest t;
  const Bytes a{1, 2, 3}, b{4, 5, 6, 7, 8};
  // The shorter fragment counts as padded with zeros, so the parity is {1^4, 2^5, 3^6, 7, 8}. The
  // length travels the same way: 3 ^ 5 = 6, and 6 ^ 3 gives back the 5 bytes of b.
  Bytes parity(5, 0);
  for (size_t i = 0; i < a.size(); ++i) parity[i] ^= a[i];
  for (size_t i = 0; i < b.size(); ++i) parity[i] ^= b[i];
  t.Fragment(1, 0, 2, kIdr, a);
  EXPECT_TRUE(t.a.AddXorParity({0, 1, 0, 2, 2}, static_cast<uint16_t>(3 ^ 5), parity, t.now, t.out));
  ASSERT_EQ(t.out.size(), 1u);
  EXPECT_EQ(t.out[0].unit, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(t.a.RebuiltCount(), 1u);

  AssemblerUnderTest z;  // lengths that XOR to 0 name no fragment
  z.Fragment(1, 0, 2, kIdr, a);
  // Here the length field is 3, so the missing length comes out as 3 ^ 3 = 0 and nothing is
  // rebuilt.
  z.a.AddXorParity({0, 1, 0, 2, 2}, 3, parity, z.now, z.out);
  EXPECT_TRUE(z.out.empty());
  EXPECT_EQ(z.a.RebuiltCount(), 0u);
}

TEST(VideoFrameAssemblerTest, CapDropsAreReported) {
  AssemblerUnderTest t;
  t.Frame(1, kIdr);
  t.Frame(2, 0, 2, 1);  // never completes
  // Frame 2 blocks these 15 frames, and together they fill the 16 places. The clock stands still,
  // so the gap time-out cannot clear them; frame 18 then forces one drop, and reading the drop
  // count resets it.
  for (uint32_t f = 3; f <= 17; ++f) t.Frame(f, 0);
  EXPECT_EQ(t.a.FrameCount(), 16u);
  EXPECT_EQ(t.a.TakeCapDrops(), 0u);
  t.Frame(18, 0);
  EXPECT_EQ(t.a.FrameCount(), 16u);
  EXPECT_EQ(t.a.TakeCapDrops(), 1u);
  EXPECT_EQ(t.a.TakeCapDrops(), 0u);
}

}  // namespace
}  // namespace quennix
