#include "viewer/frame_sequencer.h"

#include <gtest/gtest.h>

#include <vector>

namespace quennix {
namespace {

// The sequencer is a template over the tile type; plain ints keep these tests about ordering.
struct SequencerUnderTest {
  using Sequencer = FrameSequencer<int>;
  SequencerUnderTest() : seq([this](Sequencer::Frame& f) { released.push_back(f); }, 25000) {}

  void Header(uint32_t frame, uint32_t previous, uint16_t tiles, uint64_t now, std::vector<MoveRect> moves = {}) {
    FrameHeader h;
    h.tileFrame = frame;
    h.previousTileFrame = previous;
    h.tileCount = tiles;
    h.captureTime = 1000 + frame;
    h.moves = std::move(moves);
    seq.SetHeader(h, now);
  }
  void Tile(uint32_t frame, int tile, uint64_t now) {
    seq.GetOrCreateFrame(frame, now).tiles.push_back(tile);
    seq.Drain(now);
  }
  std::vector<uint32_t> ReleasedNumbers() const {
    std::vector<uint32_t> out;
    for (const auto& f : released) out.push_back(f.frameNumber);
    return out;
  }

  Sequencer seq;
  std::vector<Sequencer::Frame> released;
};

TEST(FrameSequencerTest, FirstFrameIsReleasedWhenCompleteOnlyIfItFollowsFrameZero) {
  SequencerUnderTest a;
  a.Header(1, 0, 2, 0);
  a.Tile(1, 10, 100);
  EXPECT_TRUE(a.released.empty());
  a.Tile(1, 11, 200);
  ASSERT_EQ(a.ReleasedNumbers(), std::vector<uint32_t>{1});
  EXPECT_EQ(a.released[0].tiles, (std::vector<int>{10, 11}));

  SequencerUnderTest b;  // the viewer joined late: frame 8 names frame 7, which it never saw
  b.Header(8, 7, 1, 0);
  b.Tile(8, 1, 0);
  b.seq.Drain(24999);
  EXPECT_TRUE(b.released.empty());
  b.seq.Drain(25000);
  EXPECT_EQ(b.ReleasedNumbers(), std::vector<uint32_t>{8});
}

TEST(FrameSequencerTest, FrameWithoutHeaderIsReleasedAfterTheGapTimeOut) {
  SequencerUnderTest t;
  t.Tile(1, 5, 1000);
  t.seq.Drain(25999);
  EXPECT_TRUE(t.released.empty());
  t.seq.Drain(26000);
  ASSERT_EQ(t.released.size(), 1u);
  EXPECT_FALSE(t.released[0].hasHeader);
  EXPECT_EQ(t.released[0].header.captureTime, 0u);
  EXPECT_TRUE(t.seq.IsLate(1));
}

TEST(FrameSequencerTest, FrameAfterALostFrameWaitsForItsOwnTimeOut) {
  SequencerUnderTest t;
  t.Header(5, 0, 1, 0);
  t.Header(7, 6, 0, 1000);  // frame 6 lost entirely
  t.Tile(5, 50, 2000);
  EXPECT_EQ(t.ReleasedNumbers(), std::vector<uint32_t>{5});
  t.seq.Drain(25999);
  EXPECT_EQ(t.released.size(), 1u);
  t.seq.Drain(26000);
  EXPECT_EQ(t.ReleasedNumbers(), (std::vector<uint32_t>{5, 7}));
  EXPECT_TRUE(t.seq.IsLate(6));
}

TEST(FrameSequencerTest, LaterFramesWaitBehindTheLowest) {
  SequencerUnderTest t;
  t.Header(2, 1, 0, 0);  // complete but for its predecessor
  t.Header(1, 0, 1, 100);
  EXPECT_TRUE(t.released.empty());
  t.Tile(1, 1, 200);
  EXPECT_EQ(t.ReleasedNumbers(), (std::vector<uint32_t>{1, 2}));
}

TEST(FrameSequencerTest, LateOrRepeatedHeaders) {
  SequencerUnderTest t;
  t.Header(3, 0, 1, 0);
  t.Header(3, 0, 2, 10);  // a repeat replaces the earlier copy: now two tiles are needed
  t.Tile(3, 1, 20);
  EXPECT_TRUE(t.released.empty());
  t.Tile(3, 2, 30);
  ASSERT_EQ(t.released.size(), 1u);
  t.Header(3, 0, 0, 40);  // late: ignored, creates nothing
  t.Header(2, 0, 0, 40);
  EXPECT_EQ(t.seq.PendingFrames(), 0u);
  EXPECT_EQ(t.released.size(), 1u);
}

TEST(FrameSequencerTest, MoveFloorForgetsTheOldestFrameWithMoves) {
  SequencerUnderTest t;
  const MoveRect far{1000, 1000, 1100, 1000, 10, 10};
  for (uint32_t f = 1; f <= 65; ++f) t.Header(f, f - 1, 0, f, {far});
  EXPECT_EQ(t.seq.LastDrained(), 65u);
  EXPECT_EQ(t.seq.MoveFloor(), 1u);
  // No move touches (0, 0), but the moves after frame 0 are no longer all known.
  EXPECT_FALSE(t.seq.IsLateTileSafe(0, 0, 0, 64, 64));
  EXPECT_TRUE(t.seq.IsLateTileSafe(1, 0, 0, 64, 64));
}

TEST(FrameSequencerTest, LateTileSafetyAgainstLaterMoves) {
  struct Case {
    const char* name;
    uint32_t frame, x, y, w, h;
    bool safe;
  };
  // Frame 4 moved (100, 100, 50 x 50) to (300, 100); frame 2 has moves too, but is older.
  const Case cases[] = {
      {"far away", 3, 0, 0, 64, 64, true},
      {"touches the source's left edge", 3, 36, 100, 64, 64, true},
      {"one pixel into the source", 3, 37, 100, 64, 64, false},
      {"touches the source's bottom edge", 3, 100, 150, 64, 64, true},
      {"one pixel into the destination", 3, 349, 149, 64, 64, false},
      {"touches the destination's right edge", 3, 350, 100, 64, 64, true},
      {"the move's own frame", 4, 100, 100, 64, 64, true},
      {"a newer frame", 5, 100, 100, 64, 64, true},
      {"older than both moves", 1, 0, 0, 8, 8, false},
  };
  SequencerUnderTest t;
  t.Header(1, 0, 0, 0);
  t.Header(2, 1, 0, 0, {{0, 0, 4, 4, 8, 8}});
  t.Header(3, 2, 0, 0);
  t.Header(4, 3, 0, 0, {{100, 100, 300, 100, 50, 50}});
  t.Header(5, 4, 0, 0);
  for (const Case& c : cases) EXPECT_EQ(t.seq.IsLateTileSafe(c.frame, c.x, c.y, c.w, c.h), c.safe) << c.name;
}

// Frame numbers run across the 32-bit wrap: the frame after 0xFFFFFFFF (0) is newer, not late,
// frames wait in the host's order, and late tiles are judged against moves across the wrap.
TEST(FrameSequencerTest, FrameNumbersRunAcrossTheWrap) {
  SequencerUnderTest t;
  // Two jumps of just under half the number space bring the last released frame near the wrap.
  t.Header(0x7FFFFFFF, 0, 0, 0);
  t.Header(0xFFFFFFFE, 0x7FFFFFFF, 0, 0);
  ASSERT_EQ(t.ReleasedNumbers(), (std::vector<uint32_t>{0x7FFFFFFF, 0xFFFFFFFE}));
  t.released.clear();
  t.Header(1, 0, 1, 10);
  t.Tile(1, 7, 10);
  t.Header(0, 0xFFFFFFFF, 0, 20, {{0, 0, 100, 0, 10, 10}});
  EXPECT_TRUE(t.released.empty()) << "frames 0 and 1 wait for frame 0xFFFFFFFF";
  t.Header(0xFFFFFFFF, 0xFFFFFFFE, 0, 30);
  EXPECT_EQ(t.ReleasedNumbers(), (std::vector<uint32_t>{0xFFFFFFFF, 0, 1}));
  EXPECT_TRUE(t.seq.IsLate(0xFFFFFFFF));
  EXPECT_TRUE(t.seq.IsLate(0));
  EXPECT_FALSE(t.seq.IsLate(2));
  // Frame 0 moved (0,0)-(10,10) to (100,0): a late tile of frame 0xFFFFFFFF there is unsafe.
  EXPECT_FALSE(t.seq.IsLateTileSafe(0xFFFFFFFF, 0, 0, 64, 64));
  EXPECT_TRUE(t.seq.IsLateTileSafe(0xFFFFFFFF, 200, 200, 64, 64));
  EXPECT_TRUE(t.seq.IsLateTileSafe(0, 0, 0, 64, 64)) << "a frame's own moves came before its tiles";
}

}  // namespace
}  // namespace quennix
