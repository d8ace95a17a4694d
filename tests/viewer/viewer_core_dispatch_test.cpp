// Message dispatch, Hello, cursor and tile rules of the viewer core.
#include "core/wire/control_messages.h"
#include "core/wire/cursor_update_packet.h"
#include "viewer_core_fixture.h"

namespace quennix::test {
namespace {

// A solid cell carries three colour bytes. All are the same shade here, so their order does not
// matter.
Bytes SolidTile(uint32_t seq, uint32_t frame, uint16_t cell, uint8_t shade = 0x40) {
  const uint8_t bgr[3] = {shade, shade, shade};
  return TileMessageBytes(seq, frame, cell, static_cast<uint8_t>(CellMode::Solid), bgr);
}

// The length at byte 1 counts what follows the five-byte message header. It must match the bytes
// received exactly: one too few and one too many both drop the message, before the Hello changes
// any state.
TEST(ViewerCoreDispatchTest, MessagesWithAWrongLengthFieldAreIgnored) {
  for (int delta : {-1, 1}) {
    CoreUnderTest t;
    Bytes hello = HelloMessage(640, 480);
    const uint32_t length = static_cast<uint32_t>(static_cast<int>(hello.size()) - 5 + delta);
    StoreU32At(hello, 1, length);
    t.Feed(hello);
    EXPECT_TRUE(t.recorder.hellos.empty()) << "delta " << delta;
    EXPECT_EQ(t.core.DesktopWidth(), 0u);
  }
  CoreUnderTest t;
  // Four bytes cannot hold even the type and length. The null message after it claims 21 bytes, so
  // its pointer has to be tested before anything is read through it.
  const uint8_t tooShort[4] = {8, 0, 0, 0};
  t.core.HandleMessage(tooShort, sizeof tooShort, t.now);
  t.core.HandleMessage(nullptr, 21, t.now);
  EXPECT_TRUE(t.recorder.hellos.empty());
}

// This viewer speaks version 3. After a Hello of version 2 there is no desktop, so the tile that
// follows is neither painted nor acknowledged.
TEST(ViewerCoreDispatchTest, HelloOfAnotherVersionOnlyReportsTheMismatch) {
  CoreUnderTest t;
  t.Feed(HelloMessage(1920, 1080, 2));
  EXPECT_EQ(t.recorder.mismatches, std::vector<uint32_t>{2});
  EXPECT_TRUE(t.recorder.hellos.empty());
  EXPECT_EQ(t.core.DesktopWidth(), 0u);
  t.Feed(SolidTile(1, 1, 0));
  t.Advance(100000);
  EXPECT_TRUE(t.recorder.tiles.empty());
  EXPECT_TRUE(t.recorder.Acknowledged().empty());
}

TEST(ViewerCoreDispatchTest, HelloDesktopSizeLimits) {
  struct Case {
    uint32_t width, height;
    bool accepted;
  };
  // Both sides must lie between 1 and 16384, the limits included. The largest 32-bit values are
  // there because rounding them up to whole cells would wrap in 32 bits.
  const Case cases[] = {{16384, 16384, true}, {16385, 100, false}, {100, 16385, false},
                        {0, 100, false},      {100, 0, false},     {0xFFFFFFFF, 0xFFFFFFFF, false},
                        {1, 1, true}};
  for (const Case& c : cases) {
    CoreUnderTest t;
    t.Feed(HelloMessage(c.width, c.height));
    EXPECT_EQ(t.recorder.hellos.size(), c.accepted ? 1u : 0u) << c.width << "x" << c.height;
    // Sides are rounded up to whole 64-pixel cells: 1 x 1 gives one cell, and 16384 x 16384 gives
    // 256 * 256 = 65536.
    EXPECT_EQ(t.core.CellGrid().CellCount(), c.accepted ? uint64_t{(c.width + 63) / 64} * ((c.height + 63) / 64) : 0u);
  }
}

// A desktop the viewer cannot hold (a side beyond the renderer's largest texture, or a picture
// the memory cannot take) is refused at once instead of being made, and what the old size left
// goes with it; a size it can hold is taken again afterwards.
TEST(ViewerCoreDispatchTest, DesktopTheViewerCannotHoldIsRefused) {
  ViewerCoreOptions options;
  options.maxDesktopSide = 4096;
  // At four bytes a pixel, 4096 x 2048 uses the budget exactly. One more row exceeds it although
  // both sides are allowed, and 2048 x 4096 fits again because only the product counts.
  options.maxDesktopBytes = uint64_t{4096} * 2048 * 4;
  struct Case {
    uint32_t width, height;
    bool held;
  };
  const Case cases[] = {{4096, 2048, true},  {4097, 64, false},     {64, 4097, false},
                        {4096, 2049, false}, {16384, 16384, false}, {2048, 4096, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CoreUnderTest t(options);
    t.Feed(HelloMessage(640, 480));
    t.Feed(HelloMessage(c.width, c.height));
    EXPECT_EQ(t.recorder.hellos.size(), c.held ? 2u : 1u);
    EXPECT_EQ(t.recorder.tooLarge.size(), c.held ? 0u : 1u);
    if (c.held) continue;
    // The 80 cells of the first Hello are gone, so a refused size does not leave the previous grid
    // in use.
    EXPECT_EQ(t.core.CellGrid().CellCount(), 0u);
    t.Feed(FrameHeaderMessage(1, 1, 0, 1));
    t.Feed(SolidTile(2, 1, 0));
    t.Advance(30000);
    EXPECT_TRUE(t.recorder.tiles.empty()) << "no tile is placed on a desktop that was refused";
    t.Feed(HelloMessage(640, 480));
    // 640 / 64 = 10 columns and 480 / 64 = 7.5, rounded up to 8 rows, make 80 cells.
    EXPECT_EQ(t.core.CellGrid().CellCount(), 80u);
  }
}

TEST(ViewerCoreDispatchTest, FullHdGridAndItsShortBottomRow) {
  CoreUnderTest t;
  t.Feed(HelloMessage(1920, 1080, kProtocolVersion, 0x487));
  ASSERT_EQ(t.recorder.hellos.size(), 1u);
  EXPECT_EQ(t.recorder.hellos[0].caps, 0x487u);
  EXPECT_EQ(t.core.Cols(), 30u);
  EXPECT_EQ(t.core.Rows(), 17u);
  t.Feed(FrameHeaderMessage(1, 1, 0, 2));
  // Cell numbers run row by row, so this is row 16, column 29: x = 29 * 64 = 1856 and y = 16 * 64
  // = 1024. Only 1080 - 1024 = 56 pixel rows remain there, hence the shorter rectangle.
  t.Feed(SolidTile(2, 1, 16 * 30 + 29));
  t.Feed(SolidTile(3, 1, 17 * 30));  // one past the last cell: ignored
  t.Advance(30000);
  ASSERT_EQ(t.recorder.tiles.size(), 1u);
  EXPECT_EQ(t.recorder.tiles[0], (CellRect{1856, 1024, 64, 56}));
  EXPECT_EQ(t.recorder.canvas.OutsideWrites(), 0u);
}

TEST(ViewerCoreDispatchTest, RepeatedHelloKeepsTheGridAndAResizeResetsIt) {
  CoreUnderTest t;
  t.Feed(HelloMessage(128, 64));
  t.Feed(FrameHeaderMessage(1, 1, 0, 1));
  // 128 x 64 has two cells; painting cell 1 leaves cell 0 as the one unpainted.
  t.Feed(SolidTile(2, 1, 1));
  ASSERT_EQ(t.core.CellGrid().UnpaintedCount(), 1u);
  t.Feed(HelloMessage(128, 64));
  EXPECT_EQ(t.recorder.hellos.size(), 2u);
  EXPECT_EQ(t.core.CellGrid().UnpaintedCount(), 1u) << "the same size changes nothing";
  // A frame being collected survives the resize; its tile is painted on the new grid.
  t.Feed(FrameHeaderMessage(3, 2, 1, 1));
  t.Feed(HelloMessage(256, 128));
  EXPECT_EQ(t.core.CellGrid().CellCount(), 8u);
  EXPECT_EQ(t.core.CellGrid().UnpaintedCount(), 8u);
  // Cell 7 does not exist on the old two-cell grid. On the new one, four columns wide, it is row
  // 1, column 3, which gives the corner (192, 64).
  t.Feed(SolidTile(4, 2, 7));
  EXPECT_EQ(t.core.CellGrid().UnpaintedCount(), 7u);
  EXPECT_EQ(t.recorder.tiles.back(), (CellRect{192, 64, 64, 64}));
}

// The shape bytes are appended without regard to width, height or pitch, so a test can make the
// packet claim something else than it carries. A pitch of UINT32_MAX stands for tightly packed
// rows of width * 4 bytes.
Bytes CursorMessage(uint32_t width, uint32_t height, size_t shapeBytes, uint32_t pitch = UINT32_MAX) {
  CursorUpdatePacket p;
  p.visible = 1;
  p.width = width;
  p.height = height;
  p.pitch = pitch == UINT32_MAX ? width * 4 : pitch;
  Bytes payload;
  p.Serialize(payload);
  payload.resize(payload.size() + shapeBytes, 0x7F);
  return FrameMessage(MessageType::CursorUpdatePacket, payload);
}

TEST(ViewerCoreDispatchTest, CursorShapeOnlyWhenItsSizeMatches) {
  struct Case {
    const char* name;
    Bytes message;
    bool delivered, hasShape;
  };
  // The whole message is 39 bytes, five of them header. With the last byte gone, 33 payload bytes
  // are left, and the length field is rewritten to 33; otherwise the message would fail the length
  // check and not reach the packet's own size check.
  Bytes shortPayload = CursorMessage(0, 0, 0);
  shortPayload.pop_back();
  StoreU32At(shortPayload, 1, 33);
  // In the wrapping row, 0x40000001 * 4 is 0x100000004, which is 4 in 32 bits and would match both
  // the pitch and the four bytes sent. The 257-pixel shape has all its bytes and is still turned
  // down for its width.
  const Case cases[] = {
      {"exactly 39 bytes", CursorMessage(0, 0, 0), true, false},
      {"32 x 32 shape", CursorMessage(32, 32, 32 * 32 * 4), true, true},
      {"one byte short", CursorMessage(32, 32, 32 * 32 * 4 - 1), true, false},
      {"claimed size wraps in 32 bits", CursorMessage(0x40000001, 1, 4, 4), true, false},
      {"larger than any host shape", CursorMessage(257, 1, 257 * 4), true, false},
      {"payload shorter than the packet", shortPayload, false, false},
  };
  for (const Case& c : cases) {
    CoreUnderTest t;
    t.Feed(c.message);
    ASSERT_EQ(t.recorder.cursors.size(), c.delivered ? 1u : 0u) << c.name;
    if (c.delivered) {
      // A shape that does not fit is withheld, but the packet still reaches the sink, so
      // visibility and position updates are not lost with it.
      EXPECT_EQ(t.recorder.cursors[0].hasShape, c.hasShape) << c.name;
    }
  }
}

TEST(ViewerCoreDispatchTest, HelloAndPingGoOutWithTheCapabilitiesOfThePath) {
  for (bool withVideo : {true, false}) {
    ViewerCoreOptions options;
    CoreUnderTest t(options, withVideo);
    // The Ping is stamped with the time passed in, not with the fixture's clock.
    t.core.SendHello(5000);
    const auto& sent = t.recorder.sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(TypeOf(sent[0]), static_cast<uint8_t>(MessageType::Hello));
    const auto hello = Hello::Read(std::span<const uint8_t>(sent[0]).subspan(5));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->version, 3u);
    // The core takes its capabilities from whether a video sink was given; without one, the bits
    // 0x78 are left out.
    EXPECT_EQ(hello->capabilities, withVideo ? 0xFFu : 0x87u);
    EXPECT_EQ(hello->width, 0u);
    EXPECT_EQ(TypeOf(sent[1]), static_cast<uint8_t>(MessageType::Ping));
    const auto ping = Ping::Read(std::span<const uint8_t>(sent[1]).subspan(5));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->sendTime, 5000u);
  }
}

TEST(ViewerCoreDispatchTest, VideoMessagesAreIgnoredWithoutAVideoPath) {
  CoreUnderTest t({}, false);
  t.Feed(HelloMessage(640, 480));
  const Bytes unit = VideoUnitBytes(1, 0, CellBitmap(70, true), Bytes{0, 0, 0, 1, 0x65}, FragmentHeader::kIdr);
  t.FeedAll(VideoFragmentMessages(1, 1, FragmentHeader::kIdr, unit));
  // The fragments are dropped before they are counted as arrived, so feedback does not mention
  // them either.
  EXPECT_TRUE(t.FlushAcknowledged().empty());
}

TEST(ViewerCoreDispatchTest, UnusableCellIsLoggedAndNotAcknowledged) {
  CoreUnderTest t;
  t.Feed(HelloMessage(640, 480));
  const uint8_t fiveBytes[5] = {1, 0, 2, 0, 0};
  t.Feed(FrameHeaderMessage(1, 1, 0, 1));
  t.Feed(TileMessageBytes(2, 1, 3, static_cast<uint8_t>(CellMode::CacheRef), fiveBytes));
  EXPECT_TRUE(t.recorder.Logged("Tile for cell 3 could not be used (codec 4); the host will re-send it."));
  const uint8_t badSolid[2] = {1, 2};
  t.Feed(TileMessageBytes(3, 1, 4, static_cast<uint8_t>(CellMode::Solid), badSolid));
  EXPECT_TRUE(t.recorder.Logged("Tile for cell 4 could not be used (codec 0); the host will re-send it."));
  // Only the frame header, seq 1, is reported. Leaving seqs 2 and 3 out of the feedback is what
  // tells the host to send those cells again.
  EXPECT_EQ(t.FlushAcknowledged(), std::set<uint32_t>{1});
  // Tiles that failed to decode are counted too.
  EXPECT_EQ(t.core.GetStats().tilesDecoded, 2u);
}

TEST(ViewerCoreDispatchTest, DecodeTimeIsMeasuredWithTheClockOption) {
  // The steady clock cannot give exact figures: this one advances 7 us per reading.
  uint64_t ticks = 0;
  // A tile's decode time is the difference between two readings, so each costs 7 us and two tiles
  // make 14.
  const auto fakeClockForTest = [&ticks] { return ticks += 7; };
  ViewerCoreOptions options;
  options.clock = fakeClockForTest;
  CoreUnderTest t(options);
  t.Feed(HelloMessage(640, 480));
  t.Feed(SolidTile(1, 1, 0));
  t.Feed(SolidTile(2, 1, 1));
  const auto stats = t.core.GetStats();
  EXPECT_EQ(stats.tilesDecoded, 2u);
  EXPECT_EQ(stats.decodeMicros, 14u);
  EXPECT_EQ(stats.tilesAccepted, 2u);
}

}  // namespace
}  // namespace quennix::test
