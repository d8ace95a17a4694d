// Scripted streams of host messages, fed to the core in various orders and with losses; the canvas
// the sinks paint must equal the expected picture pixel for pixel.
#include <algorithm>
#include <random>

#include "viewer_core_fixture.h"

namespace quennix::test {
namespace {

constexpr uint32_t kWidth = 320, kHeight = 200;  // 5 x 4 cells, the bottom row 8 pixels high
constexpr uint32_t kCols = 5, kCells = 20;

// The host's side of a scene: new cell content goes into the expected picture at once, in the
// order in which the host captured it; the messages can then be fed in any order.
class Scene {
 public:
  Scene() : expected(kWidth, kHeight) {}

  static CellRect Rect(uint16_t cell) {
    CellRect r{(cell % kCols) * 64u, (cell / kCols) * 64u, 0, 0};
    r.w = std::min<uint32_t>(64, kWidth - r.x);
    r.h = std::min<uint32_t>(64, kHeight - r.y);
    return r;
  }

  // Fresh content for a cell; every few cells are solid so that all modes occur.
  BundleCell Cell(uint16_t cell, uint32_t seed) {
    const CellRect r = Rect(cell);
    const Pixels pixels = seed % 3 == 0 ? SolidCell(r.w, r.h, uint8_t(seed), uint8_t(seed * 7), uint8_t(seed * 13))
                                        : TextLikeCell(r.w, r.h, seed);
    expected.Paint(pixels.data(), r);
    const EncodedTestCell e = EncodeTestCell(pixels, r.w, r.h);
    return {cell, e.mode, e.payload};
  }

  // Photo-like content whose payload is too large for one bundle.
  BundleCell LargeCell(uint16_t cell, uint32_t seed) {
    const CellRect r = Rect(cell);
    std::mt19937 rng(seed);
    Pixels pixels(size_t{r.w} * r.h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(rng());
    expected.Paint(pixels.data(), r);
    const EncodedTestCell e = EncodeTestCell(pixels, r.w, r.h);
    return {cell, e.mode, e.payload};
  }

  void Move(const MoveRect& m) { expected.Move(m); }

  TestCanvas expected;
};

void ExpectCanvas(const CoreUnderTest& t, const Scene& scene) {
  EXPECT_EQ(t.recorder.canvas.OutsideWrites(), 0u);
  EXPECT_EQ(FirstDifference(t.recorder.canvas.pixels(), scene.expected.pixels(), kWidth), "")
      << "the canvas differs from the expected picture";
}

// Frame 1 paints every cell (in three bundles and two Tile messages); frame 2 scrolls the top
// half down by 10 pixels and repaints two cells; frame 3 repaints one more.
struct ThreeFrames {
  std::vector<Bytes> frame1, frame2, frame3;
};

ThreeFrames BuildThreeFrames(Scene& scene) {
  ThreeFrames s;
  std::vector<BundleCell> cells;
  for (uint16_t c = 0; c < kCells; ++c) cells.push_back(scene.Cell(c, 100 + c));
  s.frame1.push_back(FrameHeaderMessage(1, 1, 0, kCells, 5000));
  const std::vector<BundleCell> bundled(cells.begin(), cells.begin() + 18);
  for (Bytes& b : PackBundles(2, 1, bundled)) s.frame1.push_back(std::move(b));
  uint32_t seq = 1 + static_cast<uint32_t>(s.frame1.size());
  for (uint16_t c = 18; c < kCells; ++c)
    s.frame1.push_back(TileMessageBytes(seq++, 1, c, cells[c].mode, cells[c].payload));

  const MoveRect scroll{0, 0, 0, 10, 320, 90};
  scene.Move(scroll);
  s.frame2.push_back(FrameHeaderMessage(seq++, 2, 1, 2, 6000, {scroll}));
  const BundleCell a = scene.Cell(0, 7), b = scene.Cell(12, 8);
  s.frame2.push_back(CellsBundleMessage(seq++, 2, {a, b}));

  const BundleCell c = scene.Cell(19, 9);
  s.frame3.push_back(FrameHeaderMessage(seq++, 3, 2, 1, 7000));
  s.frame3.push_back(TileMessageBytes(seq++, 3, c.cell, c.mode, c.payload));
  return s;
}

std::set<uint32_t> SeqRange(uint32_t first, uint32_t last) {
  std::set<uint32_t> out;
  for (uint32_t s = first; s <= last; ++s) out.insert(s);
  return out;
}

TEST(ViewerCoreStreamTest, InOrderStreamPaintsTheExpectedPicture) {
  Scene scene;
  const ThreeFrames s = BuildThreeFrames(scene);
  CoreUnderTest t({}, true, kWidth, kHeight);
  t.Feed(HelloMessage(kWidth, kHeight));
  t.FeedAll(s.frame1);
  t.FeedAll(s.frame2);
  t.FeedAll(s.frame3);
  ExpectCanvas(t, scene);
  EXPECT_EQ(t.recorder.frameApplied, (std::vector<uint64_t>{5000, 6000, 7000}));
  EXPECT_EQ(t.recorder.moves.size(), 1u);
  const uint32_t messages = static_cast<uint32_t>(s.frame1.size() + s.frame2.size() + s.frame3.size());
  EXPECT_EQ(t.FlushAcknowledged(), SeqRange(1, messages));
}

TEST(ViewerCoreStreamTest, ReorderedStreamIsAppliedInCaptureOrder) {
  // Frame 2's scroll must come after frame 1's cells and before its own, whatever the arrival order.
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    Scene scene;
    const ThreeFrames s = BuildThreeFrames(scene);
    std::vector<Bytes> all = s.frame1;
    all.insert(all.end(), s.frame2.begin(), s.frame2.end());
    all.insert(all.end(), s.frame3.begin(), s.frame3.end());
    std::mt19937 rng(seed);
    std::shuffle(all.begin(), all.end(), rng);
    CoreUnderTest t({}, true, kWidth, kHeight);
    t.Feed(HelloMessage(kWidth, kHeight));
    for (const Bytes& m : all) {
      t.now += 100;  // well inside the gap time-out
      t.Feed(m);
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectCanvas(t, scene);
    EXPECT_EQ(t.recorder.frameApplied, (std::vector<uint64_t>{5000, 6000, 7000}));
  }
}

TEST(ViewerCoreStreamTest, LostBundlesAreRebuiltFromReedSolomonParity) {
  Scene scene;
  std::vector<BundleCell> cells;
  for (uint16_t c = 0; c < kCells; ++c) cells.push_back(scene.Cell(c, 40 + c));
  const std::vector<Bytes> bundles = PackBundles(10, 1, cells);
  ASSERT_GE(bundles.size(), 4u);
  const uint32_t paritySeq = 10 + static_cast<uint32_t>(bundles.size());
  const std::vector<Bytes> parity = TileParityMessages(bundles, paritySeq, 1, 2);
  CoreUnderTest t({}, true, kWidth, kHeight);
  t.Feed(HelloMessage(kWidth, kHeight));
  t.Feed(FrameHeaderMessage(9, 1, 0, kCells));
  std::set<uint32_t> expectedAcks{9, paritySeq, paritySeq + 1};
  for (size_t i = 0; i < bundles.size(); ++i) {
    if (i == 1 || i == 3) continue;  // lost
    t.Feed(bundles[i]);
    expectedAcks.insert(10 + static_cast<uint32_t>(i));
  }
  t.Feed(parity[0]);
  EXPECT_EQ(t.core.GetStats().fecRebuiltTotal, 0u) << "two losses need both parity messages";
  EXPECT_TRUE(t.recorder.frameApplied.empty());
  t.Feed(parity[1]);
  ExpectCanvas(t, scene);
  EXPECT_EQ(t.core.GetStats().fecRebuiltTotal, 2u);
  EXPECT_EQ(t.recorder.frameApplied.size(), 1u);
  // The rebuilt bundles are never acknowledged under their own numbers; the parity is.
  EXPECT_EQ(t.FlushAcknowledged(), expectedAcks);
}

TEST(ViewerCoreStreamTest, CellsInPiecesAreJoinedInAnyOrder) {
  Scene scene;
  const BundleCell large = scene.LargeCell(6, 77);
  ASSERT_GT(large.payload.size(), kTilePieceBytes) << "the cell must need pieces";
  std::vector<Bytes> pieces = PieceMessages(20, 1, large.cell, large.mode, large.payload, kTilePieceBytes);
  ASSERT_GE(pieces.size(), 3u);
  std::reverse(pieces.begin(), pieces.end());
  CoreUnderTest t({}, true, kWidth, kHeight);
  t.Feed(HelloMessage(kWidth, kHeight));
  t.Feed(FrameHeaderMessage(19, 1, 0, 1));
  t.FeedAll(pieces);
  ExpectCanvas(t, scene);
  EXPECT_EQ(t.recorder.frameApplied.size(), 1u);
}

TEST(ViewerCoreStreamTest, LostPieceIsRebuiltFromParity) {
  Scene scene;
  const BundleCell large = scene.LargeCell(3, 78);
  std::vector<Bytes> pieces = PieceMessages(30, 1, large.cell, large.mode, large.payload, kTilePieceBytes);
  const std::vector<Bytes> parity = TileParityMessages(pieces, 30 + static_cast<uint32_t>(pieces.size()), 1, 1);
  CoreUnderTest t({}, true, kWidth, kHeight);
  t.Feed(HelloMessage(kWidth, kHeight));
  t.Feed(FrameHeaderMessage(29, 1, 0, 1));
  for (size_t i = 1; i < pieces.size(); ++i) t.Feed(pieces[i]);  // the first piece is lost
  t.Feed(parity[0]);
  ExpectCanvas(t, scene);
}

// Frame 2 loses one of its two tiles and is released by the gap time-out; frame 3 moves a
// rectangle over cell 0. The late tile of cell 0 could be displaced by that move and is refused;
// the late tile of cell 14, which the move does not touch, is painted.
TEST(ViewerCoreStreamTest, LateTilesArePaintedOnlyWhereNoLaterMoveReached) {
  Scene scene;
  CoreUnderTest t({}, true, kWidth, kHeight);
  t.Feed(HelloMessage(kWidth, kHeight));
  std::vector<BundleCell> first;
  for (uint16_t c = 0; c < kCells; ++c) first.push_back(scene.Cell(c, 200 + c));
  t.Feed(FrameHeaderMessage(1, 1, 0, kCells));
  for (size_t i = 0; i < first.size(); ++i)
    t.Feed(TileMessageBytes(2 + static_cast<uint32_t>(i), 1, first[i].cell, first[i].mode, first[i].payload));

  // What the host captured for frame 2, and the two tiles that will arrive late.
  Scene late = scene;  // the picture had both late tiles landed in time
  const BundleCell onTime = scene.Cell(7, 300);
  late.Cell(7, 300);
  const BundleCell lateSafe = late.Cell(14, 301);
  const BundleCell lateUnsafe = late.Cell(0, 302);
  t.Feed(FrameHeaderMessage(30, 2, 1, 3));
  t.Feed(TileMessageBytes(31, 2, onTime.cell, onTime.mode, onTime.payload));
  t.Advance(30000);  // frame 2 is released without its other tiles
  ASSERT_EQ(t.recorder.frameApplied.size(), 2u);

  const MoveRect move{10, 10, 40, 20, 50, 50};  // touches cell 0 only
  scene.Move(move);
  t.Feed(FrameHeaderMessage(40, 3, 2, 0, 0, {move}));
  ASSERT_EQ(t.recorder.frameApplied.size(), 3u);

  t.Feed(TileMessageBytes(32, 2, lateSafe.cell, lateSafe.mode, lateSafe.payload));
  t.Feed(TileMessageBytes(33, 2, lateUnsafe.cell, lateUnsafe.mode, lateUnsafe.payload));
  // Only the safe late tile reached the canvas.
  const CellRect safeRect = Scene::Rect(14);
  Pixels safe(size_t{safeRect.w} * safeRect.h * 4);
  for (uint32_t row = 0; row < safeRect.h; ++row)
    std::memcpy(safe.data() + size_t{row} * safeRect.w * 4, late.expected.At(safeRect.x, safeRect.y + row),
                size_t{safeRect.w} * 4);
  scene.expected.Paint(safe.data(), safeRect);
  ExpectCanvas(t, scene);
  const auto stats = t.core.GetStats();
  EXPECT_EQ(stats.lateUsed, 1u);
  EXPECT_EQ(stats.lateDropped, 1u);
  const std::set<uint32_t> acked = t.FlushAcknowledged();
  EXPECT_TRUE(acked.count(32));
  EXPECT_FALSE(acked.count(33)) << "the host must re-send the refused late tile";
}

TEST(ViewerCoreStreamTest, CacheStoresAreServedToLaterReferences) {
  Scene scene;
  CoreUnderTest t({}, true, kWidth, kHeight);
  t.Feed(HelloMessage(kWidth, kHeight));
  // Frame 1: cell 2 is stored in slot 7 under the tag of its carrier (seq 0x10005 -> tag 5).
  BundleCell stored = scene.Cell(2, 500);
  stored.flags = TileHeader::kStoreInCache;
  stored.slot = 7;
  t.Feed(FrameHeaderMessage(0x10004, 1, 0, 1));
  t.Feed(CellsBundleMessage(0x10005, 1, {stored}));
  // Frame 2: cell 8 (same size) is painted from the cache; a reference with a stale tag fails.
  const CellRect from = Scene::Rect(2), to = Scene::Rect(8);
  Pixels cached(size_t{from.w} * from.h * 4);
  for (uint32_t row = 0; row < from.h; ++row)
    std::memcpy(cached.data() + size_t{row} * from.w * 4, scene.expected.At(from.x, from.y + row), size_t{from.w} * 4);
  scene.expected.Paint(cached.data(), to);
  Bytes reference, stale;
  AppendU16(reference, 7);
  AppendU16(reference, 5);
  AppendU16(stale, 7);
  AppendU16(stale, 6);
  t.Feed(FrameHeaderMessage(0x10006, 2, 1, 2));
  t.Feed(TileMessageBytes(0x10007, 2, 8, static_cast<uint8_t>(CellMode::CacheRef), reference));
  t.Feed(TileMessageBytes(0x10008, 2, 9, static_cast<uint8_t>(CellMode::CacheRef), stale));
  t.Advance(30000);
  ExpectCanvas(t, scene);
  EXPECT_TRUE(t.recorder.Logged("Tile for cell 9 could not be used (codec 4); the host will re-send it."));
  const std::set<uint32_t> acked = t.FlushAcknowledged();
  EXPECT_TRUE(acked.count(0x10007));
  EXPECT_FALSE(acked.count(0x10008));
}

TEST(ViewerCoreStreamTest, PiecedCellIsCachedUnderItsFirstPiece) {
  Scene scene;
  CoreUnderTest t({}, true, kWidth, kHeight);
  t.Feed(HelloMessage(kWidth, kHeight));
  BundleCell large = scene.LargeCell(1, 600);
  t.Feed(FrameHeaderMessage(99, 1, 0, 1));
  t.FeedAll(PieceMessages(100, 1, large.cell, large.mode, large.payload, kTilePieceBytesCacheable,
                          TileHeader::kStoreInCache, 3));
  const CellRect from = Scene::Rect(1), to = Scene::Rect(11);
  Pixels cached(size_t{from.w} * from.h * 4);
  for (uint32_t row = 0; row < from.h; ++row)
    std::memcpy(cached.data() + size_t{row} * from.w * 4, scene.expected.At(from.x, from.y + row), size_t{from.w} * 4);
  scene.expected.Paint(cached.data(), to);
  Bytes reference;
  AppendU16(reference, 3);
  AppendU16(reference, 100);
  t.Feed(FrameHeaderMessage(200, 2, 1, 1));
  t.Feed(TileMessageBytes(201, 2, 11, static_cast<uint8_t>(CellMode::CacheRef), reference));
  ExpectCanvas(t, scene);
}

TEST(ViewerCoreStreamTest, MovesLeavingTheDesktopDropTheWholeHeadersMoves) {
  Scene scene;
  CoreUnderTest t({}, true, kWidth, kHeight);
  t.Feed(HelloMessage(kWidth, kHeight));
  t.Feed(FrameHeaderMessage(1, 1, 0, kCells));
  for (uint16_t c = 0; c < kCells; ++c) {
    const BundleCell cell = scene.Cell(c, 700 + c);
    t.Feed(TileMessageBytes(2 + c, 1, c, cell.mode, cell.payload));
  }
  // The first move alone would be valid; the second runs one pixel past the right edge.
  const MoveRect valid{0, 0, 100, 100, 50, 50};
  const MoveRect outside{0, 0, 271, 0, 50, 50};
  t.Feed(FrameHeaderMessage(30, 2, 1, 0, 0, {valid, outside}));
  ASSERT_EQ(t.recorder.frameApplied.size(), 2u);
  EXPECT_TRUE(t.recorder.moves.empty());
  ExpectCanvas(t, scene);
  // A header whose moves all stay inside is applied.
  const MoveRect edge{0, 0, 270, 150, 50, 50};
  scene.Move(edge);
  t.Feed(FrameHeaderMessage(31, 3, 2, 0, 0, {edge}));
  ExpectCanvas(t, scene);
}

}  // namespace
}  // namespace quennix::test
