// The video path of the core: fragments rebuilt from parity, admission to the decoder, recovery
// after losses, and the marking of video cells.
#include "core/wire/control_messages.h"
#include "viewer_core_fixture.h"

namespace quennix::test {
namespace {

constexpr uint32_t kW = 640, kH = 480;  // 10 x 8 cells
constexpr uint32_t kCells = 80;
constexpr uint8_t kIdr = FragmentHeader::kIdr, kRecovery = FragmentHeader::kLtrRecovery,
                  kLongTerm = FragmentHeader::kLongTermReference;

Bytes H264(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 31);
  return b;
}

CellBitmap Cells(std::initializer_list<uint32_t> ids) {
  CellBitmap bits(kCells, false);
  for (uint32_t id : ids) bits[id] = true;
  return bits;
}

// A core with a desktop, and a host that numbers its messages.
struct VideoStream {
  VideoStream() : t({}, true, kW, kH) { t.Feed(HelloMessage(kW, kH)); }

  std::vector<Bytes> Frame(uint32_t frame, uint8_t flags, const Bytes& h264, uint32_t tileStamp = 0,
                           CellBitmap cells = CellBitmap(kCells, false), uint32_t ltrReference = 0) {
    const Bytes unit = VideoUnitBytes(5000 + frame, tileStamp, cells, h264, flags, ltrReference);
    auto fragments = VideoFragmentMessages(seq, frame, flags, unit);
    seq += static_cast<uint32_t>(fragments.size());
    return fragments;
  }
  void Send(uint32_t frame, uint8_t flags, const Bytes& h264 = Bytes(40, 0x65), uint32_t tileStamp = 0,
            CellBitmap cells = CellBitmap(kCells, false), uint32_t ltrReference = 0) {
    t.FeedAll(Frame(frame, flags, h264, tileStamp, std::move(cells), ltrReference));
  }
  std::vector<uint32_t> Decoded() const {
    std::vector<uint32_t> out;
    for (const auto& u : t.recorder.videoUnits) out.push_back(u.frameNumber);
    return out;
  }
  size_t KeyframeRequests() const { return t.recorder.SentOfType(MessageType::KeyframeRequest).size(); }

  CoreUnderTest t;
  uint32_t seq = 1;
};

std::vector<std::span<const uint8_t>> Views(const std::vector<Bytes>& messages) {
  return {messages.begin(), messages.end()};
}

TEST(ViewerCoreVideoTest, LostFragmentsAreRebuiltFromXorAndReedSolomonParity) {
  VideoStream s;
  const Bytes first = H264(3000, 1), second = H264(5000, 2);
  // Frame 1: three fragments in one XOR group, the middle one lost.
  const auto f1 = s.Frame(1, kIdr, first);
  std::vector<Bytes> xorParity;
  BuildXorFecPackets(Views(f1), 3, 100, xorParity);
  ASSERT_EQ(xorParity.size(), 1u);
  s.t.Feed(f1[0]);
  s.t.Feed(f1[2]);
  s.t.Feed(xorParity[0]);
  // Frame 2: five fragments with two Reed-Solomon parity messages, two fragments lost.
  const auto f2 = s.Frame(2, 0, second);
  std::vector<Bytes> rsParity;
  BuildReedSolomonFecPackets(Views(f2), 5, 2, 200, rsParity);
  ASSERT_EQ(rsParity.size(), 2u);
  s.t.Feed(rsParity[1]);
  s.t.Feed(f2[1]);
  s.t.Feed(f2[3]);
  s.t.Feed(f2[4]);
  EXPECT_EQ(s.Decoded(), std::vector<uint32_t>{1});
  s.t.Feed(rsParity[0]);
  ASSERT_EQ(s.Decoded(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(s.t.recorder.videoUnits[0].data, first);
  EXPECT_EQ(s.t.recorder.videoUnits[1].data, second);
  EXPECT_EQ(s.t.recorder.videoUnits[1].captureUs, 5002u);
  const auto stats = s.t.core.GetStats();
  EXPECT_EQ(stats.fecRebuiltVideo, 3u);
  EXPECT_EQ(stats.fecRebuiltTotal, 3u);
  EXPECT_EQ(stats.videoUnits, 2u);
}

// At 30 frames per second more than 16 frames arrive within the 600 ms that the frame after a
// lost one must wait; the cap then drops that very frame again and again. Such a drop now counts
// as a broken stream: the core asks for a key frame and decodes again from the next IDR.
TEST(ViewerCoreVideoTest, CapDropAfterALossAsksForAKeyFrameAndRecovers) {
  VideoStream s;
  s.Send(1, kIdr);
  auto lost = s.Frame(2, 0, H264(2000, 3));
  s.t.Feed(lost[0]);  // its second fragment never arrives
  for (uint32_t f = 3; f <= 30; ++f) {
    s.t.Advance(33000);
    s.Send(f, 0);
  }
  EXPECT_EQ(s.Decoded(), std::vector<uint32_t>{1});
  EXPECT_GE(s.KeyframeRequests(), 1u);
  EXPECT_TRUE(s.t.core.WaitingForIdr());
  EXPECT_TRUE(s.t.recorder.Logged("waiting for a key frame"));
  s.t.Advance(33000);
  s.Send(31, kIdr);
  s.t.Advance(33000);
  s.Send(32, 0);
  EXPECT_EQ(s.Decoded(), (std::vector<uint32_t>{1, 31, 32}));
  EXPECT_FALSE(s.t.core.WaitingForIdr());
}

TEST(ViewerCoreVideoTest, FirstIdrLostEntirelyIsAskedForOnceFramesPileUp) {
  VideoStream s;
  for (uint32_t f = 2; f <= 18; ++f) s.Send(f, 0);  // frame 1, the IDR, never arrived
  EXPECT_TRUE(s.Decoded().empty());
  EXPECT_EQ(s.KeyframeRequests(), 1u);
}

TEST(ViewerCoreVideoTest, GapBeforeAPFrameWaitsForAKeyFrame) {
  VideoStream s;
  s.Send(1, kIdr | kLongTerm);
  s.t.FeedAll({s.Frame(2, 0, H264(2000, 1))[0]});  // incomplete
  s.Send(3, 0);
  s.t.Advance(600000);  // 3 is handed on with a frame missing before it
  EXPECT_EQ(s.Decoded(), std::vector<uint32_t>{1});
  EXPECT_EQ(s.KeyframeRequests(), 1u);
  s.Send(4, 0);  // in order after 3, but the chain is broken
  EXPECT_EQ(s.Decoded(), std::vector<uint32_t>{1});
  s.Send(5, kRecovery, Bytes(40, 1), 0, CellBitmap(kCells, false), 1);
  EXPECT_EQ(s.Decoded(), (std::vector<uint32_t>{1, 5}));
  EXPECT_TRUE(s.t.recorder.Logged("Recovery frame #5 from LTR frame #1."));
}

TEST(ViewerCoreVideoTest, RecoveryFromAnUnknownReferenceAsksForAnIdr) {
  VideoStream s;
  s.Send(1, kIdr);
  s.Send(2, kRecovery, Bytes(40, 1), 0, CellBitmap(kCells, false), 1);  // 1 was no long-term reference
  EXPECT_EQ(s.Decoded(), std::vector<uint32_t>{1});
  EXPECT_TRUE(s.t.recorder.Logged("Recovery frame #2 references frame #1, which was not decoded; asking for an IDR."));
  EXPECT_EQ(s.KeyframeRequests(), 1u);
  EXPECT_TRUE(s.t.core.WaitingForIdr());
}

// A unit that never reaches the decoder breaks the chain just as a decoder failure does.
TEST(ViewerCoreVideoTest, UnitDroppedBeforeDecodingFollowsTheFailurePath) {
  struct Case {
    const char* name;
    uint8_t flags;
    Bytes unit;
  };
  Bytes badMask = VideoUnitBytes(1, 0, CellBitmap(kCells, false), Bytes(40, 1), 0);
  badMask[18] = 79;  // the mask's single run covers 79 of the 80 cells
  Bytes noH264 = VideoUnitBytes(1, 0, CellBitmap(kCells, false), {}, 0);
  const Case cases[] = {
      {"mask that does not cover the grid", 0, badMask},
      {"no H.264 part", 0, noH264},
      {"too short for its header", 0, Bytes(10, 0)},
      {"picture wider than any desktop", 0,
       VideoUnitBytes(1, 0, CellBitmap(kCells, false), Bytes(40, 1), 0, 0, 16385, 1080)},
      {"picture of height 0", 0, VideoUnitBytes(1, 0, CellBitmap(kCells, false), Bytes(40, 1), 0, 0, 640, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoStream s;
    s.Send(1, kIdr | kLongTerm);
    auto fragments = VideoFragmentMessages(s.seq, 2, c.flags, c.unit);
    s.seq += static_cast<uint32_t>(fragments.size());
    s.t.FeedAll(fragments);
    s.Send(3, 0);
    EXPECT_EQ(s.Decoded(), std::vector<uint32_t>{1}) << "frame 3 lacks its reference";
    EXPECT_TRUE(s.t.core.WaitingForIdr());
    EXPECT_TRUE(s.t.core.LtrFrames().empty());
    EXPECT_EQ(s.KeyframeRequests(), 1u);
    EXPECT_TRUE(s.t.recorder.Logged("Video decode failed; requesting a key frame."));
  }
}

TEST(ViewerCoreVideoTest, IdrDroppedAfterAdmissionLeavesTheCoreWaiting) {
  VideoStream s;
  s.Send(1, kIdr);
  s.t.core.OnVideoDecodeFailed(s.t.now);
  Bytes badMask = VideoUnitBytes(1, 0, CellBitmap(kCells, false), Bytes(40, 1), kIdr);
  badMask[18] = 0x7F;  // the mask's run is longer than the grid
  auto fragments = VideoFragmentMessages(s.seq, 2, kIdr, badMask);
  s.seq += static_cast<uint32_t>(fragments.size());
  s.t.FeedAll(fragments);
  EXPECT_TRUE(s.t.core.WaitingForIdr());
  s.Send(3, 0);
  EXPECT_EQ(s.Decoded(), std::vector<uint32_t>{1});
  s.Send(4, kIdr);
  EXPECT_EQ(s.Decoded(), (std::vector<uint32_t>{1, 4}));
}

TEST(ViewerCoreVideoTest, DecodedFramesMarkVideoCellsUnlessANewerTileIsThere) {
  VideoStream s;
  // Tile frame 50 paints cell 5.
  const uint8_t grey[3] = {7, 7, 7};
  s.t.Feed(FrameHeaderMessage(900, 50, 0, 1));
  s.t.Feed(TileMessageBytes(901, 50, 5, static_cast<uint8_t>(CellMode::Solid), grey));
  s.t.Advance(30000);
  const size_t masksBefore = s.t.recorder.cellMaps.size();
  s.Send(10, kIdr, Bytes(40, 1), 49, Cells({1, 5}));
  s.Send(11, 0, Bytes(40, 2), 49, Cells({2}));
  s.Send(12, 0, Bytes(40, 3), 50, Cells({3, 5}));
  ASSERT_EQ(s.Decoded(), (std::vector<uint32_t>{10, 11, 12}));
  s.t.core.OnVideoFrameDecoded(12);
  const ViewerCellGrid& g = s.t.core.CellGrid();
  for (uint32_t cell : {1u, 2u, 3u}) EXPECT_TRUE(g.IsVideo(cell)) << cell;
  EXPECT_TRUE(g.IsVideo(5)) << "frame 12's stamp 50 is as new as the tile";
  EXPECT_EQ(g.VideoStamp(5), 50u);
  EXPECT_EQ(g.LossyCount(), 4u);
  ASSERT_EQ(s.t.recorder.cellMaps.size(), masksBefore + 1);
  EXPECT_EQ(s.t.recorder.cellMaps.back()[1], 0);
  EXPECT_EQ(s.t.recorder.frameApplied.back(), 5012u);
  EXPECT_EQ(s.t.core.GetStats().videoFramesDecoded, 1u);

  // A later report for 11 finds nothing: not even the last good frame moves.
  s.t.core.OnVideoFrameDecoded(11);
  EXPECT_EQ(s.t.core.GetStats().videoFramesDecoded, 1u);
  s.t.core.OnVideoDecodeFailed(s.t.now);
  const auto requests = s.t.recorder.SentOfType(MessageType::KeyframeRequest);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(KeyframeRequest::Read(std::span<const uint8_t>(requests.back()).subspan(5))->lastGoodFrame, 12u);

  // Tiles take video cells back only when newer than the video's stamp.
  s.t.Feed(FrameHeaderMessage(902, 51, 50, 2));
  s.t.Feed(TileMessageBytes(903, 51, 3, static_cast<uint8_t>(CellMode::Solid), grey));
  s.t.Feed(TileMessageBytes(904, 51, 5, static_cast<uint8_t>(CellMode::Solid), grey));
  EXPECT_TRUE(g.IsLossless(3));
  EXPECT_TRUE(g.IsLossless(5));
}

TEST(ViewerCoreVideoTest, StaleCellTileAgainstVideoOfTheSameStampIsRefused) {
  VideoStream s;
  s.Send(1, kIdr, Bytes(40, 1), 60, Cells({4}));
  s.t.core.OnVideoFrameDecoded(1);
  ASSERT_TRUE(s.t.core.CellGrid().IsVideo(4));
  const uint8_t grey[3] = {7, 7, 7};
  // Tile frame 60 arrives after the video that already shows its content.
  s.t.Feed(FrameHeaderMessage(900, 60, 0, 1));
  s.t.Feed(TileMessageBytes(901, 60, 4, static_cast<uint8_t>(CellMode::Solid), grey));
  EXPECT_FALSE(s.t.core.CellGrid().IsLossless(4));
  EXPECT_TRUE(s.t.recorder.tiles.empty());
  EXPECT_TRUE(s.t.FlushAcknowledged().count(901)) << "refusal by the grid is no failure";
}

TEST(ViewerCoreVideoTest, PendingFramesOfAnOldDesktopSizeMarkNothing) {
  VideoStream s;
  s.Send(1, kIdr, Bytes(40, 1), 0, Cells({0, 1}));
  s.t.Feed(HelloMessage(1280, 480));
  s.t.core.OnVideoFrameDecoded(1);
  EXPECT_EQ(s.t.core.CellGrid().LossyCount(), 0u);
  EXPECT_EQ(s.t.core.GetStats().videoFramesDecoded, 1u);
}

}  // namespace
}  // namespace quennix::test
