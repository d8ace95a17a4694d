#include "core/wire/control_messages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/wire/cursor_update_packet.h"
#include "core/wire/hello.h"
#include "core/wire/input_event.h"
#include "core/log.h"
#include "core/wire/message_frame.h"
#include "core/wire/pointer_move_order.h"

namespace quennix {
namespace {

// Writes a payload, frames it and reads the frame back as the viewer does, so that the length
// field is checked too.
template <typename T>
Bytes PayloadThroughFrame(MessageType type, const T& message) {
  Bytes payload;
  message.Serialize(payload);
  const Bytes framed = FrameMessage(type, payload);
  auto frame = ReadViewerFrame(framed);
  EXPECT_TRUE(frame.has_value());
  EXPECT_EQ(frame->type, static_cast<uint8_t>(type));
  return Bytes(frame->payload.begin(), frame->payload.end());
}

TEST(HelloTest, RoundTripAndSizes) {
  const Hello sent{kProtocolVersion, 0x707, 2560, 1440};
  const Bytes payload = PayloadThroughFrame(MessageType::Hello, sent);
  EXPECT_EQ(payload, (Bytes{3, 0, 0, 0, 0x07, 0x07, 0, 0, 0x00, 0x0A, 0, 0, 0xA0, 0x05, 0, 0}));
  auto read = Hello::Read(payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->capabilities, 0x707u);
  EXPECT_EQ(read->width, 2560u);
  EXPECT_EQ(read->height, 1440u);

  Bytes longer = payload;
  longer.resize(20, 0xEE);
  EXPECT_TRUE(Hello::Read(longer));  // extra bytes are ignored
  EXPECT_FALSE(Hello::Read(std::span(payload).first(15)));
}

TEST(HelloTest, ViewerTakesOnlyUsableDesktopSizes) {
  struct Case {
    uint32_t w, h;
    bool usable;
  } cases[] = {{4000, 0, false}, {0, 4000, false}, {16384, 16384, true}, {16385, 100, false},
               {100, 16385, false}, {1, 1, true}, {1920, 1080, true}};
  for (const auto& c : cases) EXPECT_EQ((Hello{3, 0, c.w, c.h}.HasUsableDesktopSize()), c.usable) << c.w << "x" << c.h;
}

TEST(HelloTest, CapabilityOffers) {
  EXPECT_EQ(HostCapabilities(true, true), 0x407u);
  EXPECT_EQ(HostCapabilities(false, false), 0x707u);
  EXPECT_EQ(HostCapabilities(false, true), 0x507u);
  EXPECT_EQ(HostCapabilities(true, false), 0x607u);
  EXPECT_EQ(ViewerCapabilities(true, false), 0xFFu);
  EXPECT_EQ(ViewerCapabilities(false, false), 0x87u);
  EXPECT_EQ(ViewerCapabilities(false, true), 0x07u);
  EXPECT_EQ(ViewerCapabilities(true, true), 0x7Fu);
}

TEST(HelloTest, HostCapabilitiesFollowPresenceSwitches) {
  unsetenv("QUENNIX_NO_TEXT_INPUT");
  unsetenv("QUENNIX_NO_VIEW_HINT");
  EXPECT_EQ(HostCapabilitiesFromEnv(), 0x707u);
  setenv("QUENNIX_NO_TEXT_INPUT", "0", 1);  // presence counts, whatever the value
  setenv("QUENNIX_NO_VIEW_HINT", "", 1);
  EXPECT_EQ(HostCapabilitiesFromEnv(), 0x407u);
  unsetenv("QUENNIX_NO_TEXT_INPUT");
  EXPECT_EQ(HostCapabilitiesFromEnv(), 0x507u);
  unsetenv("QUENNIX_NO_VIEW_HINT");
}

TEST(HelloTest, HostLogLineForViewerHello) {
  const auto ok = DescribeViewerHello(Hello{3, 0xFF, 0, 0});
  EXPECT_EQ(ok.level, kLogInfo);
  EXPECT_EQ(ok.text, "Viewer Hello: protocol v3, caps=0xff");
  const auto old = DescribeViewerHello(Hello{2, 0xFF, 0, 0});
  EXPECT_EQ(old.level, kLogError);
  EXPECT_EQ(old.text, "Viewer protocol version 2 != host 3; the viewer will disconnect.");
}

TEST(ControlMessagesTest, PingAndPong) {
  const Bytes ping = PayloadThroughFrame(MessageType::Ping, Ping{0x1122334455667788ull, 1500});
  ASSERT_EQ(ping.size(), Ping::kSize);
  struct Case {
    size_t size;
    bool ok, hasRtt;
  } cases[] = {{7, false, false}, {8, true, false}, {12, true, false}, {15, true, false}, {16, true, true}};
  for (const auto& c : cases) {
    Bytes p = ping;
    p.resize(c.size);
    auto read = Ping::Read(p);
    ASSERT_EQ(read.has_value(), c.ok) << c.size;
    if (!read) continue;
    EXPECT_EQ(read->sendTime, 0x1122334455667788ull);
    EXPECT_EQ(read->hasRtt, c.hasRtt);
    EXPECT_EQ(read->smoothedRtt, c.hasRtt ? 1500u : 0u);
  }

  const Bytes pong = PayloadThroughFrame(MessageType::Pong, Pong{-5, 9000000000ll});
  auto read = Pong::Read(pong);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pingTime, -5);
  EXPECT_EQ(read->hostTime, 9000000000ll);
  EXPECT_FALSE(Pong::Read(std::span(pong).first(15)));
}

TEST(ControlMessagesTest, KeyframeRequestAndViewHint) {
  const Bytes key = PayloadThroughFrame(MessageType::KeyframeRequest, KeyframeRequest{77});
  EXPECT_EQ(key, (Bytes{77, 0, 0, 0}));
  EXPECT_EQ(KeyframeRequest::Read(key)->lastGoodFrame, 77u);
  EXPECT_FALSE(KeyframeRequest::Read(std::span(key).first(3)));

  Bytes hint = PayloadThroughFrame(MessageType::ViewHint, ViewHint{10, 20, 640, 480, ViewHint::kBackground});
  ASSERT_EQ(hint.size(), ViewHint::kSize);
  EXPECT_FALSE(ViewHint::Read(std::span(hint).first(16)));  // the flags byte is missing
  hint.push_back(0xAA);                                      // extra bytes are ignored
  auto read = ViewHint::Read(hint);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->x, 10u);
  EXPECT_EQ(read->height, 480u);
  EXPECT_TRUE(read->Background());
}

TEST(ControlMessagesTest, PointerMoveIsExactlyTwelveBytes) {
  Bytes move = PayloadThroughFrame(MessageType::PointerMove, PointerMove{5, -3, 700});
  auto read = PointerMove::Read(move);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->seq, 5u);
  EXPECT_EQ(read->x, -3);
  EXPECT_EQ(read->y, 700);
  EXPECT_FALSE(PointerMove::Read(std::span(move).first(11)));
  move.push_back(0);
  EXPECT_FALSE(PointerMove::Read(move));  // 13 bytes
}

TEST(ControlMessagesTest, PointerMovesNeverGoBackwards) {
  PointerMoveOrder order;
  struct Step {
    uint32_t seq;
    bool applied;
  } steps[] = {{5, true}, {4, false}, {5, false}, {6, true}, {0xFFFFFFFF, false},  // 2^32 - 1 is "older" than 6
               {0x80000005, true},   // just under half the ring ahead counts as newer
               {5, false},           // exactly half the ring: the difference is negative
               {0x80000006, true}, {3, true}};  // past the wrap, 3 is newer again
  for (const auto& s : steps) EXPECT_EQ(order.Admit(s.seq), s.applied) << s.seq;

  PointerMoveOrder fresh;
  EXPECT_TRUE(fresh.Admit(0));  // the first move is applied whatever its number
  EXPECT_FALSE(fresh.Admit(0));
}

TEST(ControlMessagesTest, TextInputLengths) {
  struct Case {
    size_t bytes;
    bool ok;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {1022, true}, {1024, true}, {1025, false}, {1026, false}};
  for (const auto& c : cases) EXPECT_EQ(TextInput::Read(Bytes(c.bytes, 0x41)).has_value(), c.ok) << c.bytes;

  const std::u16string text = u"H\u00e9\u20ac\U0001F600";
  Bytes payload;
  TextInput::Serialize(payload, text);
  EXPECT_EQ(payload.size(), text.size() * 2);
  EXPECT_EQ(payload[0], 'H');
  EXPECT_EQ(payload[1], 0);
  EXPECT_EQ(TextInput::Read(payload), text);
}

TEST(InputEventTest, LayoutAndRoundTrip) {
  InputEvent key;
  key.kind = InputEventType::KeyDown;
  key.x = -1;
  key.y = 2;
  key.wheel = -120;
  key.virtualKey = 0x11;
  key.scanCode = 0x1D;
  key.flags = InputEvent::kExtendedKey;
  const Bytes payload = PayloadThroughFrame(MessageType::InputEvent, key);
  const Bytes expected = {5, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0x88, 0xFF, 0x11, 0, 0x1D, 0, 1, 0, 0, 0};
  EXPECT_EQ(payload, expected);
  auto read = InputEvent::Read(payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, InputEventType::KeyDown);
  EXPECT_EQ(read->x, -1);
  EXPECT_EQ(read->wheel, -120);
  EXPECT_EQ(read->scanCode, 0x1D);
  EXPECT_EQ(read->flags, 1);
}

TEST(InputEventTest, SizeRuleAndFlagsByte) {
  Bytes payload(20, 0);
  payload[0] = 7;
  payload[17] = 1;  // beyond the flags byte: not read
  EXPECT_FALSE(InputEvent::Read(std::span(payload).first(19)));
  auto read = InputEvent::Read(payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, InputEventType::HorizontalWheel);
  EXPECT_EQ(read->flags, 0);
  payload.push_back(9);
  EXPECT_TRUE(InputEvent::Read(payload));  // longer is fine
}

CursorUpdatePacket Cursor(uint32_t w, uint32_t h, uint32_t pitch) {
  CursorUpdatePacket p;
  p.visible = 1;
  p.x = -4;
  p.y = 300;
  p.shapeId = 9;
  p.width = w;
  p.height = h;
  p.pitch = pitch;
  p.shapeType = CursorUpdatePacket::kColor;
  p.hotX = 3;
  p.hotY = -2;
  return p;
}

TEST(CursorUpdatePacketTest, Layout) {
  Bytes payload;
  Cursor(32, 32, 128).Serialize(payload);
  ASSERT_EQ(payload.size(), CursorUpdatePacket::kSize);
  const Bytes expected = {1,    0xFC, 0xFF, 0xFF, 0xFF, 0x2C, 1, 0, 0,    9,    0,    0,    0,    32, 0, 0, 0,
                          32,   0,    0,    0,    128,  0,    0, 0, 2,    3,    0,    0,    0,    0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(payload, expected);
}

TEST(CursorUpdatePacketTest, ShapeRules) {
  struct Case {
    const char* what;
    uint32_t w, h, pitch;
    size_t shapeBytes;
    bool hasShape;
  } cases[] = {
      {"32x32 with its pixels", 32, 32, 128, 4096, true},
      {"one pixel byte short", 32, 32, 128, 4095, false},
      {"one pixel byte over", 32, 32, 128, 4097, false},
      {"no shape (39-byte message)", 0, 0, 0, 0, false},
      {"position-only with a 32x32 shape id", 32, 32, 128, 0, false},
      {"width x height x 4 wraps in 32 bits", 0x40000001, 1, 4, 4, false},
      {"pitch wraps to the right value", 0x40000001, 1, 0x40000001u * 4u, 4, false},
      {"largest shape", 256, 256, 1024, 262144, true},
      {"wider than the host ever sends", 257, 1, 1028, 1028, false},
      {"taller than the host ever sends", 1, 257, 4, 1028, false},
      {"pitch is not width x 4", 32, 32, 132, 4096, false},
      {"zero height", 5, 0, 20, 0, false},
  };
  for (const auto& c : cases) {
    Bytes payload;
    Cursor(c.w, c.h, c.pitch).Serialize(payload);
    payload.resize(payload.size() + c.shapeBytes, 0x5A);
    const Bytes framed = FrameMessage(MessageType::CursorUpdatePacket, payload);
    auto frame = ReadViewerFrame(framed);
    ASSERT_TRUE(frame);
    auto update = ReadCursorUpdate(frame->payload);
    ASSERT_TRUE(update) << c.what;  // every case keeps its position
    EXPECT_EQ(update->packet.x, -4) << c.what;
    EXPECT_EQ(update->packet.hotY, -2) << c.what;
    EXPECT_EQ(update->packet.width, c.w) << c.what;
    EXPECT_EQ(!update->shape.empty(), c.hasShape) << c.what;
    if (c.hasShape) {
      EXPECT_EQ(update->shape.size(), c.shapeBytes) << c.what;
    }
  }
  Bytes shortPayload;
  Cursor(0, 0, 0).Serialize(shortPayload);
  shortPayload.pop_back();
  EXPECT_FALSE(ReadCursorUpdate(shortPayload));  // 33 bytes
}

}  // namespace
}  // namespace quennix
