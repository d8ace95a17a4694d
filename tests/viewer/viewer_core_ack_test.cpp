// Which arrivals the core acknowledges in transport feedback. What stays unacknowledged is what
// the host's loss detection re-sends, so every row here is a promise to the host.
#include <functional>

#include "viewer_core_fixture.h"

namespace quennix::test {
namespace {

// 640 / 64 gives 10 columns and 480 / 64 = 7.5 rounds up to 8 rows, so valid cells run from 0 to
// 79. The row that names cell 80 relies on this.
constexpr uint32_t kW = 640, kH = 480;  // 10 x 8 cells

Bytes Solid(uint32_t seq, uint32_t frame, uint16_t cell) {
  const uint8_t bgr[3] = {1, 2, 3};
  return TileMessageBytes(seq, frame, cell, static_cast<uint8_t>(CellMode::Solid), bgr);
}
BundleCell SolidEntry(uint16_t cell) { return {cell, static_cast<uint8_t>(CellMode::Solid), Bytes{9, 8, 7}}; }
// A Palette payload that the decoder refuses, which makes a whole bundle unusable while its cell
// number is still valid.
BundleCell BrokenEntry(uint16_t cell) { return {cell, static_cast<uint8_t>(CellMode::Palette), Bytes{0, 5}}; }

// Frame 1 (seq 1, tile seq 2) is applied; frame 2 (header seq 3) moves the top-left corner and is
// applied with the gap time-out, so frames 1 and 2 are late from then on.
void TwoFramesWithAMove(CoreUnderTest& t) {
  t.Feed(FrameHeaderMessage(1, 1, 0, 1));
  t.Feed(Solid(2, 1, 0));
  // The move reaches no further than 10 + 32 = 42 pixels, so it stays inside cell 0. Rows that
  // need an untouched cell use cell 9. The announced tiles never come, so the frame has to wait
  // for the time-out.
  t.Feed(FrameHeaderMessage(3, 2, 1, 5, 0, {{0, 0, 10, 10, 32, 32}}));
  t.Advance(30000);
}

// One row of the table. Sequence numbers that a script feeds but acked does not list go unchecked,
// and lateTiles stands last so that most rows can leave it out.
struct AckCase {
  const char* name;
  std::function<void(CoreUnderTest&)> script;
  std::map<uint32_t, bool> acked;  // seq -> acknowledged
  bool lateTiles = true;
};

const std::vector<AckCase>& Cases() {
  static const std::vector<AckCase> cases = {
      {"tile decoded in time", [](CoreUnderTest& t) { t.Feed(Solid(100, 1, 5)); }, {{100, true}}},
      {"tile that fails to decode",
       [](CoreUnderTest& t) {
         t.Feed(TileMessageBytes(100, 1, 5, static_cast<uint8_t>(CellMode::Palette), Bytes{0, 1}));
       },
       {{100, false}}},
      {"tile of an unknown mode",
       [](CoreUnderTest& t) {
         // The three bytes would do as a Solid payload, so the unknown mode alone is what makes
         // the tile unusable.
         t.Feed(TileMessageBytes(100, 1, 5, 9, Bytes{1, 2, 3}));
       },
       {{100, false}}},
      {"late tile, safe",
       [](CoreUnderTest& t) {
         // The tile belongs to frame 2, the newest frame applied, so no later move can have
         // carried its cell away. Arriving late does not matter and it can still be painted.
         TwoFramesWithAMove(t);
         t.Feed(Solid(100, 2, 9));
       },
       {{100, true}}},
      {"late tile, a later move may have displaced it",
       [](CoreUnderTest& t) {
         // The tile is from frame 1 and its cell took part in the move of frame 2. Painting it now
         // could put old pixels where moved ones belong, so it is left for the host to send again.
         TwoFramesWithAMove(t);
         t.Feed(Solid(100, 1, 0));
       },
       {{100, false}}},
      {"late tile, safe but older than the cell's tile: refused by the grid, still acknowledged",
       [](CoreUnderTest& t) {
         // Cell 9 already shows a tile of frame 3 when the one of frame 1 arrives. The older tile
         // is not painted, but a newer picture is on screen and sending it again would gain
         // nothing.
         t.Feed(FrameHeaderMessage(1, 1, 0, 0));
         t.Feed(FrameHeaderMessage(3, 3, 1, 1));
         t.Feed(Solid(4, 3, 9));
         t.Feed(Solid(100, 1, 9));
       },
       {{4, true}, {100, true}}},
      {"late tile with late tiles off",
       [](CoreUnderTest& t) {
         TwoFramesWithAMove(t);
         t.Feed(Solid(100, 2, 9));
       },
       {{100, false}},
       false},
      {"header in time", [](CoreUnderTest& t) { t.Feed(FrameHeaderMessage(100, 1, 0, 0)); }, {{100, true}}},
      {"late header without moves",
       [](CoreUnderTest& t) {
         // With no moves there is nothing in the header that still had to be done in order, so its
         // late arrival loses nothing.
         TwoFramesWithAMove(t);
         t.Feed(FrameHeaderMessage(100, 2, 1, 5));
       },
       {{3, true}, {100, true}}},
      {"late header with moves",
       [](CoreUnderTest& t) {
         TwoFramesWithAMove(t);
         // Frame 2 has already been applied, so these moves can no longer be made at their place
         // in the order, and the header must not count as delivered.
         t.Feed(FrameHeaderMessage(100, 2, 1, 5, 0, {{0, 0, 1, 1, 4, 4}}));
       },
       {{100, false}}},
      {"late header with late tiles off",
       [](CoreUnderTest& t) {
         TwoFramesWithAMove(t);
         t.Feed(FrameHeaderMessage(100, 2, 1, 5));
       },
       {{100, false}},
       false},
      {"padding bundle", [](CoreUnderTest& t) { t.Feed(PaddingBundleMessage(100, 7)); }, {{100, true}}},
      {"bundle of usable cells",
       [](CoreUnderTest& t) {
         t.Feed(CellsBundleMessage(100, 1, {SolidEntry(4), SolidEntry(5)}));
       },
       {{100, true}}},
      {"bundle with one undecodable cell",
       [](CoreUnderTest& t) {
         // A bundle has one sequence number for all its cells, so a single bad cell withholds the
         // acknowledgement of the good one too.
         t.Feed(CellsBundleMessage(100, 1, {SolidEntry(4), BrokenEntry(5)}));
       },
       {{100, false}}},
      {"bundle naming a cell outside the grid",
       [](CoreUnderTest& t) {
         t.Feed(CellsBundleMessage(100, 1, {SolidEntry(4), SolidEntry(80)}));
       },
       {{100, false}}},
      {"bundle of one refused late tile",
       [](CoreUnderTest& t) {
         TwoFramesWithAMove(t);
         t.Feed(CellsBundleMessage(100, 1, {SolidEntry(0)}));
       },
       {{100, false}}},
      {"repeated bundle: acknowledged again without decoding",
       [](CoreUnderTest& t) {
         // The decode count of 1 after two arrivals shows that the second copy is recognised
         // before any cell is decoded.
         const Bytes b = CellsBundleMessage(100, 1, {SolidEntry(4)});
         t.Feed(b);
         t.Feed(b);
         EXPECT_EQ(t.core.GetStats().tilesDecoded, 1u);
       },
       {{100, true}}},
      {"repeated unusable bundle outside any parity group",
       [](CoreUnderTest& t) {
         const Bytes b = CellsBundleMessage(100, 1, {BrokenEntry(4)});
         t.Feed(b);
         t.Feed(b);
       },
       {{100, false}}},
      {"every message of a parity group handled after an unusable bundle",
       [](CoreUnderTest& t) {
         std::vector<Bytes> group = {CellsBundleMessage(100, 1, {SolidEntry(4)}),
                                     CellsBundleMessage(101, 1, {BrokenEntry(5)}),
                                     CellsBundleMessage(102, 1, {SolidEntry(6)})};
         const auto parity = TileParityMessages(group, 103, 1, 2);
         // The order of the feeds decides this row. Seq 100 and parity 103 are handled while no
         // bundle of the group has failed, so both are acknowledged. The broken 101 then marks the
         // group, and from there on 102 and parity 104 are withheld although nothing is wrong with
         // them.
         t.Feed(group[0]);  // before the group is known: acknowledged
         t.Feed(parity[0]);
         t.Feed(group[1]);
         t.Feed(group[2]);
         t.Feed(parity[1]);
       },
       {{100, true}, {101, false}, {102, false}, {103, true}, {104, false}}},
      {"parity of a clean group, and the bundle it rebuilds is not acknowledged under its own number",
       [](CoreUnderTest& t) {
         std::vector<Bytes> group = {CellsBundleMessage(100, 1, {SolidEntry(4)}),
                                     CellsBundleMessage(101, 1, {SolidEntry(5)})};
         const auto parity = TileParityMessages(group, 102, 1, 1);
         // Bundle 101 is never fed. Bundle 100 and the parity are enough to rebuild it, yet its
         // number stays unacknowledged because no message with that number arrived.
         t.Feed(group[0]);
         t.Feed(parity[0]);
         EXPECT_EQ(t.core.GetStats().fecRebuiltTotal, 1u);
       },
       {{100, true}, {101, false}, {102, true}}},
      {"piece whose mode differs from its cell's first piece",
       [](CoreUnderTest& t) {
         const Bytes payload(3000, 0x11);
         // 3000 bytes cut at 1068 make three pieces. Both runs are numbered from 100, so a[0] is
         // seq 100 and b[1] is seq 101: they agree on the first number and contradict each other
         // only in the mode.
         auto a = PieceMessages(100, 1, 5, static_cast<uint8_t>(CellMode::Med), payload, 1068);
         auto b = PieceMessages(100, 1, 5, static_cast<uint8_t>(CellMode::Palette), payload, 1068);
         t.Feed(a[0]);
         t.Feed(b[1]);
       },
       {{100, true}, {101, false}}},
      {"video fragment and parity, used or not",
       [](CoreUnderTest& t) {
         const Bytes unit = VideoUnitBytes(1, 0, CellBitmap(80, false), Bytes(50, 0x65), FragmentHeader::kIdr);
         auto fragments = VideoFragmentMessages(100, 1, FragmentHeader::kIdr, unit);
         // Unlike tiles, video messages are acknowledged for having arrived, whatever the
         // assembler does with them. The unit fits in one fragment, so this first feed already
         // completes the frame and the parity below finds nothing left to do.
         t.Feed(fragments[0]);
         t.Feed(fragments[0]);  // a repeat is not used
         std::vector<std::span<const uint8_t>> views{fragments[0]};
         std::vector<Bytes> xorParity, rsParity;
         BuildXorFecPackets(views, 1, 101, xorParity);
         BuildReedSolomonFecPackets(views, 1, 1, 102, rsParity);
         t.Feed(xorParity[0]);  // for a frame already emitted: not used
         t.Feed(rsParity[0]);
       },
       {{100, true}, {101, true}, {102, true}}},
  };
  return cases;
}

TEST(ViewerCoreAckTest, AcknowledgementTable) {
  for (const AckCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ViewerCoreOptions options;
    options.lateTiles = c.lateTiles;
    // Without the hold, feedback does not wait for missing numbers, which matters here because the
    // scripts jump from low numbers to 100.
    options.reorderHold = false;
    CoreUnderTest t(options, true, kW, kH);
    // The Hello has to come first, as it sets up the grid that the cells are checked against.
    t.Feed(HelloMessage(kW, kH));
    c.script(t);
    const std::set<uint32_t> acked = t.FlushAcknowledged();
    for (const auto& [seq, expected] : c.acked) EXPECT_EQ(acked.count(seq) == 1, expected) << "seq " << seq;
  }
}

TEST(ViewerCoreAckTest, MessagesWithoutASequenceNumberAreNeverAcknowledged) {
  CoreUnderTest t({}, true, kW, kH);
  t.Feed(HelloMessage(kW, kH));
  // Sequence number 0 stands for no number. The bundle still counts as received data, which is why
  // the 3.5 s below pass without the ResyncRequest that 3 s of silence would bring.
  t.Feed(PaddingBundleMessage(0, 1));  // marks data as received, records nothing
  Bytes pong;
  Pong{static_cast<int64_t>(t.now), 5}.Serialize(pong);
  t.Feed(FrameMessage(MessageType::Pong, pong));
  EXPECT_TRUE(t.FlushAcknowledged().empty());
  t.core.OnVideoChannelOpen(t.now);
  t.Advance(3500000);
  EXPECT_TRUE(t.recorder.SentOfType(MessageType::ResyncRequest).empty()) << "data has been received";
}

}  // namespace
}  // namespace quennix::test
