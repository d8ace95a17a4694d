// ViewerSession against a real peer connection over loopback that plays the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "core/wire/cell_bitmap.h"
#include "core/clock.h"
#include "core/wire/control_messages.h"
#include "core/wire/cursor_update_packet.h"
#include "core/wire/fragment_header.h"
#include "core/wire/hello.h"
#include "core/wire/input_event.h"
#include "core/wire/message_type.h"
#include "core/feedback/transport_feedback.h"
#include "support/log_capture.h"
#include "viewer_core_fixture.h"
#include "viewer_session_fixture.h"
#include "support/scoped_env.h"

namespace quennix::test {
namespace {

using namespace std::chrono_literals;

// Drives a ViewerSession from the host's side: the tests send framed messages on "input" and
// "video", read the session's own messages from the harness's inbox, and check what its callbacks
// left in the record. Results arrive asynchronously, so a test waits for an event or a condition
// before it checks, and pauses briefly where it must show that nothing more comes. The host's
// Hello goes ahead of tiles, cursors and video because it carries the desktop size. Sinks, decoder
// and limits that a test changes are set before the connection forms.
constexpr uint8_t kHello = static_cast<uint8_t>(MessageType::Hello);
constexpr uint8_t kPing = static_cast<uint8_t>(MessageType::Ping);

using test::ScopedEnv;

// Skips the five-byte message header before parsing, so the message must hold at least five bytes.
// A Hello that can't be read gives 0, which looks the same as one announcing no capabilities.
uint32_t HelloCaps(const Bytes& message) {
  auto hello = Hello::Read(std::span<const uint8_t>(message).subspan(5));
  return hello ? hello->capabilities : 0;
}

// Stands in for the H.264 decoder where a test sends units that are not H.264: every unit gives
// one CPU picture of the unit's size whose first byte is the unit's first byte.
class FakeDecoderForTest : public VideoDecoder {
 public:
  bool Initialize(uint32_t, uint32_t, std::shared_ptr<DecodingDevice>) override { return initializeResult; }
  bool DecodePacket(const uint8_t* data, uint64_t size, uint32_t frameNumber, uint64_t hostUs, uint32_t width,
                    uint32_t height, std::vector<DecodedFrame>& frames) override {
    // Refusing an empty unit also protects the read of data[0] below.
    if (size == 0) return false;
    DecodedFrame f;
    f.width = width;
    f.height = height;
    f.frameNumber = frameNumber;
    f.hostTimestampUs = hostUs;
    // NV12 takes one luma byte per pixel plus half as much chroma, so 640x480 needs 460800 bytes.
    // Widening to size_t first keeps the product out of 32-bit arithmetic. The whole picture is
    // filled with the unit's first byte, so a sink can tell which unit it came from.
    f.bytes.assign(size_t{width} * height * 3 / 2, data[0]);
    frames.push_back(std::move(f));
    return true;
  }
  void Shutdown() override {}
  bool initializeResult = true;
};

// Builds one complete tile message holding a 64x64 cell of a single colour. The cell index counts
// along the rows of the desktop's grid: a 640 pixel wide desktop has 10 cells a row, so cell 1
// starts at x 64.
Bytes SolidTile(uint32_t seq, uint32_t frame, uint16_t cell) {
  const EncodedTestCell c = EncodeTestCell(SolidCell(64, 64, 10, 20, 30), 64, 64);
  return TileMessageBytes(seq, frame, cell, c.mode, c.payload);
}

// Builds a visible colour cursor of side by side pixels at four bytes each. The resize keeps the
// serialized packet and appends the pixels after it: side 4 gives a pitch of 16 and 64 bytes of
// 0x7F.
Bytes CursorMessage(uint32_t shapeId, uint32_t side) {
  CursorUpdatePacket p;
  p.visible = 1;
  p.x = 5;
  p.y = 6;
  p.shapeId = shapeId;
  p.width = side;
  p.height = side;
  p.pitch = side * 4;
  p.shapeType = CursorUpdatePacket::kColor;
  Bytes payload;
  p.Serialize(payload);
  payload.resize(payload.size() + size_t{side} * side * 4, 0x7F);
  return FrameMessage(MessageType::CursorUpdatePacket, payload);
}

TEST(ViewerSessionTest, AnswersOnceBindsChannelsAndSaysHello) {
  ViewerHarness t;
  ASSERT_TRUE(t.StartAndConnect());
  EXPECT_TRUE(t.inbox.WaitForEvent("status Connected"));
  EXPECT_EQ(t.record.With([&] { return t.record.localDescriptions; }), 1);
  const auto hellos = t.inbox.Messages("input", kHello);
  ASSERT_EQ(hellos.size(), 1u);
  const uint32_t caps = HelloCaps(hellos[0]);
  EXPECT_EQ(caps & Capability::VideoBits, 0u) << "no picture sinks: no part in video";
  EXPECT_NE(caps & Capability::TileBundles, 0u);
  // The core pings the host once "input" is open.
  EXPECT_TRUE(t.inbox.WaitForMessage("input", kPing));
}

// kOwn leaves the session with the decoder it was built with, kFake replaces it with the one
// above, and kNone takes it away by passing null.
enum class DecoderChoice { kOwn, kFake, kNone };

struct CapsCase {
  const char* name;
  DecoderChoice decoder;
  bool nv12Sink;
  bool maskSink;
  const char* env;  // a presence switch set for the case
  bool videoExpected;
  bool bundlesExpected;
};

void PrintTo(const CapsCase& c, std::ostream* os) { *os << c.name; }

class ViewerSessionCapsTest : public ::testing::TestWithParam<CapsCase> {};

TEST_P(ViewerSessionCapsTest, HelloCapabilitiesFollowDecoderSinksAndSwitches) {
  const CapsCase& c = GetParam();
  // A case without a switch still needs a ScopedEnv object, so it gets a name used for nothing
  // else and a null value. A case with a switch sets it to "0", which must still count as set.
  ScopedEnv env(c.env ? c.env : "QUENNIX_UNUSED_FOR_TEST", c.env ? "0" : nullptr);
  ViewerHarness t;
  // Decoder and sinks are put in place before the connection forms, because the Hello checked
  // below goes out during StartAndConnect and has to reflect them already.
  if (c.decoder == DecoderChoice::kFake) t.session->SetDecoder(std::make_unique<FakeDecoderForTest>());
  if (c.decoder == DecoderChoice::kNone) t.session->SetDecoder(nullptr);
  t.session->SetFrameCallbacks(c.nv12Sink ? ViewerSession::Nv12Sink([](const uint8_t*, uint32_t, uint32_t) {}) : nullptr,
                               c.maskSink ? ViewerSession::MaskSink([](const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                                       uint32_t) {})
                                          : nullptr);
  ASSERT_TRUE(t.StartAndConnect());
  const uint32_t caps = HelloCaps(t.inbox.Messages("input", kHello).at(0));
  // Two checks because VideoBits is a mask: the first asks for the full mask, the second for no
  // bit of it. A Hello with just part of the mask would fail one of them whichever way the case
  // expects it.
  EXPECT_EQ((caps & Capability::VideoBits) == Capability::VideoBits, c.videoExpected);
  EXPECT_EQ((caps & Capability::VideoBits) == 0, !c.videoExpected);
  EXPECT_EQ((caps & Capability::TileBundles) != 0, c.bundlesExpected);
}

// Video needs a decoder, both sinks and no switch against it, so the middle cases each take one of
// these away from "full". Tile bundles depend on none of them: they stay on until their own switch
// is set.
INSTANTIATE_TEST_SUITE_P(Cases, ViewerSessionCapsTest,
                         ::testing::Values(CapsCase{"full", DecoderChoice::kFake, true, true, nullptr, true, true},
                                           CapsCase{"ownDecoder", DecoderChoice::kOwn, true, true, nullptr, true, true},
                                           CapsCase{"noMaskSink", DecoderChoice::kFake, true, false, nullptr, false, true},
                                           CapsCase{"noNv12Sink", DecoderChoice::kFake, false, true, nullptr, false, true},
                                           CapsCase{"noDecoder", DecoderChoice::kNone, true, true, nullptr, false, true},
                                           CapsCase{"noVideoLayer", DecoderChoice::kFake, true, true,
                                                    "QUENNIX_NO_VIDEO_LAYER", false, true},
                                           CapsCase{"noBundles", DecoderChoice::kOwn, false, false,
                                                    "QUENNIX_NO_TILE_BUNDLE", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewerSessionTest, CoreOptionsFollowTheEnvironment) {
  struct Case {
    const char* gap;
    uint64_t expectedUs;
  };
  // Values from 5 to 2000 milliseconds are taken and converted to microseconds. Outside that range
  // the result is the 25 ms default, not the nearest limit, so 4 and 2001 both give 25000. Leading
  // digits are enough: "40ms" reads as 40, while "abc" has none and gives the default.
  for (const Case& c : {Case{nullptr, 25000}, Case{"4", 25000}, Case{"5", 5000}, Case{"2000", 2000000},
                        Case{"2001", 25000}, Case{"abc", 25000}, Case{"40ms", 40000}}) {
    ScopedEnv env("QUENNIX_GAP_TIMEOUT_MS", c.gap);
    EXPECT_EQ(ViewerSession::CoreOptionsFromEnvironment().gapTimeoutUs, c.expectedUs) << (c.gap ? c.gap : "unset");
  }
  // Read before the two switches below are set, so these are the defaults. The check holds only if
  // the environment the tests run in doesn't set them either.
  const ViewerCoreOptions plain = ViewerSession::CoreOptionsFromEnvironment();
  EXPECT_TRUE(plain.lateTiles);
  EXPECT_TRUE(plain.reorderHold);
  EXPECT_EQ(plain.caps, 0xFFu);
  ScopedEnv late("QUENNIX_NO_LATE_TILES", "0");  // presence is what counts, not the value
  ScopedEnv hold("QUENNIX_NO_REORDER_HOLD", "");
  const ViewerCoreOptions off = ViewerSession::CoreOptionsFromEnvironment();
  EXPECT_FALSE(off.lateTiles);
  EXPECT_FALSE(off.reorderHold);
}

TEST(ViewerSessionTest, TileFramesReachTheRectSinkWithOnePresentAndLatency) {
  ViewerHarness t;
  ASSERT_TRUE(t.StartAndConnect());
  ASSERT_TRUE(t.host.Send("input", HelloMessage(640, 480)));
  std::this_thread::sleep_for(100ms);  // "input" and "video" are separate streams: Hello first
  // Frame 1 carries no capture time: presented, no latency figure.
  t.host.Send("video", FrameHeaderMessage(1, 1, 0, 2, 0));
  // Sequence numbers run on through headers and tiles alike: 1 to 3 for this frame, 4 and 5 for
  // the next. The header announced two tiles, so the frame is complete, and the present due, only
  // after the second.
  t.host.Send("video", SolidTile(2, 1, 0));
  t.host.Send("video", SolidTile(3, 1, 1));
  ASSERT_TRUE(t.inbox.WaitFor([&] {
    return t.record.With([&] { return !t.record.rects.empty() && t.record.rects.back().present; });
  }));
  // The wait above ends at the first present. This pause leaves time for a surplus rectangle or a
  // second present to arrive, which the exact count below would then catch.
  std::this_thread::sleep_for(50ms);
  auto rects = t.record.With([&] { return t.record.rects; });
  ASSERT_EQ(rects.size(), 3u) << "two cells, then one present request";
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(rects[i].present);
    EXPECT_EQ(rects[i].desktopWidth, 640u);
    EXPECT_EQ(rects[i].desktopHeight, 480u);
  }
  EXPECT_EQ(rects[1].x, 64u);
  EXPECT_TRUE(t.record.With([&] { return t.record.latencies.empty(); }));

  // Frame 2 carries its capture time: one latency figure, logged as the first Pavix frame.
  LogCapture log;
  // Host and viewer run in one process and read the same clock, so the figure is a true delay,
  // which the bounds below rely on. The header names frame 1 as the one before it, keeping the
  // frame chain whole.
  t.host.Send("video", FrameHeaderMessage(4, 2, 1, 1, NowMicros()));
  t.host.Send("video", SolidTile(5, 2, 2));
  ASSERT_TRUE(t.inbox.WaitForEvent("latency"));
  const LatencyStats l = t.record.With([&] { return t.record.latencies.at(0); });
  EXPECT_GE(l.latencyMs, 0.0);
  EXPECT_LT(l.latencyMs, 2000.0);
  // With a single sample, average, minimum and maximum all equal it. They would drift apart if
  // frame 1, which had no capture time, had been counted as well.
  EXPECT_EQ(l.avgMs, l.latencyMs);
  EXPECT_EQ(l.minMs, l.latencyMs);
  EXPECT_EQ(l.maxMs, l.latencyMs);
  EXPECT_TRUE(log.Contains("[GLASS-TO-GLASS LATENCY] Pavix Frame #1 | Latency: "));
}

TEST(ViewerSessionTest, CursorAndVersionMismatchArriveAfterTheCoreLockIsReleased) {
  ViewerHarness t;
  // Both callbacks reach back into the session, as the application does; under the core lock
  // they would deadlock.
  t.onCursor = [&] { t.session->GetLatency(); };
  t.onStatus = [&](const std::string& s) {
    if (s == "VersionMismatch") t.session->GetLatency();
  };
  ASSERT_TRUE(t.StartAndConnect());
  t.host.Send("input", HelloMessage(640, 480));
  std::this_thread::sleep_for(100ms);
  t.host.Send("video", CursorMessage(7, 4));
  ASSERT_TRUE(t.inbox.WaitForEvent("cursor"));
  t.record.With([&] {
    EXPECT_EQ(t.record.cursors.at(0).shapeId, 7u);
    EXPECT_EQ(t.record.cursors.at(0).x, 5);
    // 4 * 4 pixels of four bytes: the callback gets just the 64 pixel bytes, without the packet
    // fields that precede them in the message.
    EXPECT_EQ(t.record.shapes.at(0), std::vector<uint8_t>(64, 0x7F));
  });
  // A second Hello on a running connection is examined like the first, so a different protocol
  // version is reported even after tiles and cursors could already flow.
  t.host.Send("input", HelloMessage(640, 480, kProtocolVersion + 1));
  ASSERT_TRUE(t.inbox.WaitForEvent("status VersionMismatch"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(t.inbox.EventCount("status VersionMismatch"), 1u) << "once per Hello";
}

TEST(ViewerSessionTest, PongSetsTheRoundTripTime) {
  ViewerHarness t;
  // The host's handler is installed before Start, so it is in place for the first ping, which the
  // session sends as soon as "input" opens.
  t.host.Channel("input").OnMessage([&](const uint8_t* d, size_t n) {
    // The length test comes first: it guards the read of d[0] and keeps n - 5 from wrapping round
    // to a huge span.
    if (n >= 5 && d[0] == kPing) {
      const auto ping = Ping::Read(std::span<const uint8_t>(d + 5, n - 5));
      if (!ping) return;
      Bytes payload;
      // The pong returns the ping's own send time, the starting point from which the round trip is
      // measured, and adds the host's present time.
      Pong{static_cast<int64_t>(ping->sendTime), static_cast<int64_t>(NowMicros())}.Serialize(payload);
      t.host.Send("input", FrameMessage(MessageType::Pong, payload));
      t.inbox.Poke();
    }
  });
  ASSERT_TRUE(t.Start());
  t.host.Connect(*t.session);
  // The time reads 0 until a pong has been handled, so a positive value also shows that the reply
  // arrived.
  EXPECT_TRUE(t.inbox.WaitFor([&] { return t.session->GetLatency().rttMs > 0; }));
  EXPECT_LT(t.session->GetLatency().rttMs, 1000.0);
}

TEST(ViewerSessionTest, InputAndPointerSendsReachTheHost) {
  ViewerHarness t;
  InputEvent key;
  key.kind = InputEventType::KeyDown;
  key.virtualKey = 0x41;
  key.scanCode = 0x1E;
  EXPECT_FALSE(t.session->SendInputEvent(key)) << "no channel yet";
  EXPECT_FALSE(t.session->SendPointerMove(1, 2));
  ASSERT_TRUE(t.StartAndConnect());
  ASSERT_TRUE(t.session->SendInputEvent(key));
  ASSERT_TRUE(t.inbox.WaitForMessage("input", static_cast<uint8_t>(MessageType::InputEvent)));
  const Bytes sent = t.inbox.Messages("input", static_cast<uint8_t>(MessageType::InputEvent)).at(0);
  // Five bytes of message header plus 20 of event. The exact size pins the wire layout, while the
  // fields read back below pin its contents.
  ASSERT_EQ(sent.size(), 25u);
  const auto read = InputEvent::Read(std::span<const uint8_t>(sent).subspan(5));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, InputEventType::KeyDown);
  EXPECT_EQ(read->virtualKey, 0x41);
  EXPECT_EQ(read->scanCode, 0x1E);

  // The viewer's end of "pointer" may open a moment after the host's.
  ASSERT_TRUE(t.inbox.WaitFor([&] { return t.session->SendPointerMove(100, 200); }, 5s));
  ASSERT_TRUE(t.session->SendPointerMove(101, 201));
  constexpr uint8_t kPointerMove = static_cast<uint8_t>(MessageType::PointerMove);
  ASSERT_TRUE(t.inbox.WaitForMessage("pointer", kPointerMove, 2));
  const auto moves = t.inbox.Messages("pointer", kPointerMove);
  std::vector<uint32_t> seqs;
  for (const Bytes& m : moves) {
    const auto move = PointerMove::Read(std::span<const uint8_t>(m).subspan(5));
    ASSERT_TRUE(move);
    seqs.push_back(move->seq);
    // Moves are recognised by their coordinates, not by their place in the list, since this test
    // assumes no arrival order on "pointer".
    if (move->x == 101) {
      EXPECT_EQ(move->y, 201);
    }
  }
  // Sorting makes the check independent of arrival order. The highest number must equal the count
  // of moves: had three refused attempts used up numbers, two delivered moves would end at 5
  // instead of 2.
  std::sort(seqs.begin(), seqs.end());
  EXPECT_EQ(seqs.back(), seqs.size()) << "sequence numbers 1, 2, ... only for moves that went out";

  // A burst queues moves behind each other in the layer; queued is sent, so the caller never
  // falls back to "input" (and never sends the same move twice) while "pointer" is open.
  int refused = 0;
  for (int i = 0; i < 3000; ++i) refused += !t.session->SendPointerMove(i % 640, i % 480);
  EXPECT_EQ(refused, 0);

  t.session->Close();
  EXPECT_FALSE(t.session->SendInputEvent(key));
  EXPECT_FALSE(t.session->SendPointerMove(1, 1));
}

TEST(ViewerSessionTest, AnUnusableOfferEndsTheAttemptThroughTheStatus) {
  ViewerHarness t;
  t.session->SetRemoteDescription("offer", "v=0");  // before Initialize: nothing to apply it to
  t.session->AddRemoteCandidate("candidate:1 1 udp 1 127.0.0.1 9 typ host", "0");
  ASSERT_TRUE(t.Start());
  LogCapture log;
  // The parse failure must not escape to the caller. It is caught, logged and turned into the
  // "Failed" status, the only way the application learns that this attempt is over.
  t.session->SetRemoteDescription("offer", "this is not a session description");
  ASSERT_TRUE(t.inbox.WaitForEvent("status Failed", 2s));
  EXPECT_TRUE(log.Contains("SetRemoteDescription exception: "));
  t.session->AddRemoteCandidate("not a candidate", "0");  // logged and ignored
  // No answer may have gone out for an offer that was never accepted.
  EXPECT_EQ(t.record.With([&] { return t.record.localDescriptions; }), 0);
}

TEST(ViewerSessionTest, VideoPicturesGoToTheNv12SinkAndReleaseTheHeldMask) {
  ViewerHarness t;
  std::vector<std::string> order;  // written under the core lock, read after Close
  t.session->SetDecoder(std::make_unique<FakeDecoderForTest>());
  t.session->SetFrameCallbacks(
      [&](const uint8_t* nv12, uint32_t w, uint32_t h) {
        order.push_back("nv12 " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(nv12[0]));
        t.inbox.Poke();
      },
      [&](const uint8_t*, uint32_t cols, uint32_t rows, uint32_t dw, uint32_t dh) {
        order.push_back("mask " + std::to_string(cols) + "x" + std::to_string(rows) + " " + std::to_string(dw) + "x" +
                        std::to_string(dh));
        t.inbox.Poke();
      });
  // Start and Connect are called separately here, which leaves a gap to swap the rectangle sink
  // before any cell can arrive.
  ASSERT_TRUE(t.Start());
  // Presents are noted in the same list, so the order of the three kinds can be read.
  t.session->rectSink = [&](const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, bool present) {
    if (present) order.push_back("present");
    t.inbox.Poke();
  };
  // rectSink is read when cells arrive, so replacing it before the connection forms is fine.
  t.host.Connect(*t.session);
  ASSERT_TRUE(t.inbox.WaitForMessage("input", kHello));
  ASSERT_TRUE(t.inbox.WaitForEvent("host video open"));
  t.host.Send("input", HelloMessage(640, 480, kProtocolVersion, 0x4FF));
  std::this_thread::sleep_for(100ms);
  t.host.Send("video", FrameHeaderMessage(1, 1, 0, 1, 0));
  t.host.Send("video", SolidTile(2, 1, 0));
  // The tile frame must be finished before the first video fragment goes out. Otherwise its
  // present could land after the picture and the fixed positions checked below would not hold.
  std::this_thread::sleep_for(200ms);
  // At 64 pixels a cell, 640x480 is 10 columns by 8 rows, the last row only half filled, hence 80
  // bits and the "10x8" expected below. The unit's first byte, 0x42, is what the fake decoder
  // spreads over the picture, so the sink reads 66.
  const Bytes unit = VideoUnitBytes(NowMicros(), 1, CellBitmap(80, true), Bytes{0x42, 0, 0, 1, 0x65},
                                    FragmentHeader::kIdr, 0, 640, 480);
  // The fragments start at sequence number 3, straight after the tile's 2, so the session sees no
  // gap to wait for.
  for (const Bytes& m : VideoFragmentMessages(3, 1, FragmentHeader::kIdr, unit)) t.host.Send("video", m);
  std::this_thread::sleep_for(300ms);
  // Close comes before the list is read: no callback runs once it has returned, so the test can
  // look at the list without the core lock.
  t.session->Close();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "present") << "the tile frame: a present, but no mask before any video";
  EXPECT_EQ(order[1], "nv12 640x480 66");
  EXPECT_EQ(order[2], "mask 10x8 640x480") << "the held mask goes with the video frame's end, without a present";
  EXPECT_EQ(std::count(order.begin(), order.end(), "present"), 1);
}

TEST(ViewerSessionTest, CloseWhileStreamingStopsEveryCallback) {
  ViewerHarness t;
  ASSERT_TRUE(t.StartAndConnect());
  t.host.Send("input", HelloMessage(640, 480));
  std::this_thread::sleep_for(100ms);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    for (uint32_t frame = 1; frame <= 400 && !stop; ++frame) {
      // Each frame takes two numbers, an odd one for the header and the next for its tile: 1 and
      // 2, then 3 and 4. The stream therefore has no holes of its own making.
      const uint32_t seq = frame * 2 - 1;
      t.host.Send("video", FrameHeaderMessage(seq, frame, frame - 1, 1, NowMicros()));
      // The remainder keeps the index inside the 80 cells of a 640x480 desktop, however many
      // frames are sent.
      t.host.Send("video", SolidTile(seq + 1, frame, static_cast<uint16_t>(frame % 80)));
      std::this_thread::sleep_for(1ms);
    }
  });
  // Waiting for a latency figure proves that frames are getting through, so Close really does cut
  // into a live stream.
  ASSERT_TRUE(t.inbox.WaitForEvent("latency"));
  t.session->Close();
  // Both counts are taken after Close has returned, and the flood is left running for another 100
  // ms. A callback that still got through would raise one of them above the number noted here.
  const size_t rects = t.record.With([&] { return t.record.rects.size(); });
  const size_t latencies = t.record.With([&] { return t.record.latencies.size(); });
  std::this_thread::sleep_for(100ms);
  stop = true;
  // The thread uses the harness and the stop flag by reference, so it has to end before they go
  // out of scope.
  flood.join();
  EXPECT_EQ(t.record.With([&] { return t.record.rects.size(); }), rects);
  EXPECT_EQ(t.record.With([&] { return t.record.latencies.size(); }), latencies);
  t.session->Close();  // a second Close does nothing
}

// A host desktop wider than the renderer's largest texture ends the session with a clear error,
// once, instead of a stall making a picture the viewer cannot show.
TEST(ViewerSessionTest, ADesktopBeyondTheLargestTextureEndsTheSession) {
  ViewerHarness t;
  t.session->maxTextureSize = 4096;
  ASSERT_TRUE(t.StartAndConnect());
  LogCapture log;
  // Only the width exceeds 4096; the height of 2048 would fit. One side over the limit is enough
  // to end the session.
  t.host.Send("input", HelloMessage(8192, 2048));
  ASSERT_TRUE(t.inbox.WaitForEvent("status DesktopTooLarge"));
  t.host.Send("input", HelloMessage(8192, 2048));
  t.host.Send("input", HelloMessage(640, 480, kProtocolVersion + 1));
  ASSERT_TRUE(t.inbox.WaitForEvent("status VersionMismatch"));  // everything before it was handled
  EXPECT_EQ(t.inbox.EventCount("status DesktopTooLarge"), 1u);
  EXPECT_TRUE(log.Contains("[ERROR] [ViewerSession] Host desktop 8192x2048 is larger than this viewer can show "
                           "(largest texture 4096"));
}

// A hostile host over the real stack: frame headers whose sequence numbers sit at the 32-bit
// wrap (0xFFFFFFFF among them, about 110 ms apart), then the host's own numbering going on. The
// viewer's feedback stays well formed and goes on reporting the numbers that follow.
TEST(ViewerSessionTest, SequenceNumbersAtTheWrapKeepFeedbackFlowing) {
  ViewerHarness t;
  ASSERT_TRUE(t.StartAndConnect());
  t.host.Send("input", HelloMessage(640, 480));
  std::this_thread::sleep_for(100ms);  // "input" and "video" are separate streams: Hello first
  uint32_t frame = 1;
  // Only the sequence numbers jump. Frame numbers go on from 1 to 4 and each header names its
  // predecessor and announces no tiles, so nothing but the numbering is out of the ordinary.
  for (uint32_t seq : {1u, 0xFFFFFFFFu, 0xFC26u, 2u}) {
    t.host.Send("video", FrameHeaderMessage(seq, frame, frame - 1, 0));
    ++frame;
    std::this_thread::sleep_for(110ms);
  }
  // 200 further headers follow directly on 0xFC26 without a gap. A report on the last of them
  // shows that the feedback has kept up with the host's numbering after the jump.
  const uint32_t last = 0xFC26u + 200;
  for (uint32_t seq = 0xFC27u; seq <= last; ++seq, ++frame) {
    t.host.Send("video", FrameHeaderMessage(seq, frame, frame - 1, 0));
  }
  auto reported = [&](uint32_t wanted) {
    for (const Bytes& m : t.inbox.Messages("input", static_cast<uint8_t>(MessageType::TransportFeedback))) {
      TransportFeedback f;
      if (!ParseTransportFeedback(m.data() + 5, m.size() - 5, f)) continue;
      // The subtraction is unsigned, so a number before the report's base becomes huge and fails
      // the size test. That one comparison covers both ends of the range and must stay ahead of
      // the indexing.
      if (wanted - f.base < f.arrived.size() && f.arrived[wanted - f.base]) return true;
    }
    return false;
  };
  EXPECT_TRUE(t.inbox.WaitFor([&] { return reported(last); }, 30s));
  // The search above passes over reports that don't parse. This loop makes up for it: every report
  // received so far, those sent around the wrap included, has to be well formed.
  for (const Bytes& m : t.inbox.Messages("input", static_cast<uint8_t>(MessageType::TransportFeedback))) {
    TransportFeedback f;
    EXPECT_TRUE(ParseTransportFeedback(m.data() + 5, m.size() - 5, f)) << m.size() << " bytes";
  }
}

}  // namespace
}  // namespace quennix::test
