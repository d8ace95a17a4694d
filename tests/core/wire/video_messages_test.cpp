#include "core/wire/video_messages.h"

#include <gtest/gtest.h>

#include "core/wire/byte_reader.h"
#include "core/wire/cell_bitmap.h"
#include "core/wire/message_frame.h"
#include "core/wire/video_frame_header.h"

namespace quennix {
namespace {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Payload(const Bytes& framed) {
  auto frame = ReadViewerFrame(framed);
  EXPECT_TRUE(frame.has_value());
  return frame ? Bytes(frame->payload.begin(), frame->payload.end()) : Bytes{};
}

TEST(FragmentHeaderTest, LayoutAndReader) {
  const FragmentHeader sent{0x01020304, 0x0A0B0C0D, 7, 4096, FragmentHeader::kIdr | FragmentHeader::kLongTermReference};
  Bytes bytes;
  sent.Serialize(bytes);
  EXPECT_EQ(bytes, (Bytes{4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 7, 0, 0x00, 0x10, 5}));
  ByteReader r(bytes);
  FragmentHeader read;
  ASSERT_TRUE(r.ReadFragmentHeader(read));
  EXPECT_EQ(read, sent);
  EXPECT_EQ(r.Remaining(), 0u);

  struct Case {
    uint16_t index, count;
    bool ok;
  } cases[] = {{0, 0, false}, {0, 4097, false}, {3, 3, false}, {2, 3, true}, {4095, 4096, true}, {0, 1, true}};
  for (const auto& c : cases) {
    Bytes b;
    FragmentHeader{1, 2, c.index, c.count, 0}.Serialize(b);
    ByteReader reader(b);
    FragmentHeader h;
    EXPECT_EQ(reader.ReadFragmentHeader(h), c.ok) << c.index << "/" << c.count;
  }
  ByteReader twelve(bytes.data(), 12);
  EXPECT_FALSE(twelve.ReadFragmentHeader(read));
}

TEST(VideoFragmentTest, WriterAndReaderAgree) {
  const Bytes data(1078, 0x42);
  const FragmentHeader header{10, 3, 0, 2, FragmentHeader::kIdr};
  Bytes framed = MakeFragmentMessage(MessageType::VideoFragment, data.size(), header);
  EXPECT_EQ(framed.size(), 18u);
  EXPECT_GE(framed.capacity(), 18u + data.size());
  AppendBytes(framed, data);
  EXPECT_EQ(framed.size(), kMaxVideoFragmentMessage);
  const Bytes received = Payload(framed);
  auto read = ReadVideoFragment(received);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header, header);
  EXPECT_EQ(read->data.size(), 1078u);

  // Reuses the given storage.
  Bytes pooled;
  pooled.reserve(4096);
  const uint8_t* storage = pooled.data();
  MakeFragmentMessage(pooled, MessageType::VideoFragment, 5, header);
  EXPECT_EQ(pooled.data(), storage);
  ASSERT_EQ(pooled.size(), 18u);
  EXPECT_EQ(pooled[1], 5 + 13);  // the length field counts the body still to come
}

TEST(VideoFragmentTest, SizeRules) {
  struct Case {
    const char* what;
    uint16_t index, count;
    size_t data;
    bool ok;
  } cases[] = {
      {"one byte", 0, 1, 1, true},          {"1080 bytes", 0, 1, 1080, true}, {"1081 bytes", 0, 1, 1081, false},
      {"no data", 0, 1, 0, false},          {"count 0", 0, 0, 10, false},    {"count 4097", 0, 4097, 10, false},
      {"index equal to count", 2, 2, 10, false},
  };
  for (const auto& c : cases) {
    Bytes framed = MakeFragmentMessage(MessageType::VideoFragment, c.data, FragmentHeader{1, 1, c.index, c.count, 0});
    framed.resize(framed.size() + c.data, 1);
    EXPECT_EQ(ReadVideoFragment(Payload(framed)).has_value(), c.ok) << c.what;
  }
}

Bytes XorMessage(uint16_t start, uint16_t count, uint8_t group, size_t parityBytes, bool withXor = true) {
  Bytes framed =
      MakeFragmentMessage(MessageType::VideoXorParity, parityBytes + 2, FragmentHeader{50, 4, start, count, group});
  if (withXor) AppendU16(framed, 0x1234);
  framed.resize(framed.size() + parityBytes, 0x99);
  return framed;
}

TEST(VideoXorParityTest, RoundTripAndRules) {
  const Bytes framed = XorMessage(4, 10, 3, 1078);
  EXPECT_EQ(framed.size(), 5u + 13 + 2 + 1078);
  const Bytes received = Payload(framed);
  auto read = ReadVideoXorParity(received);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header.index, 4);
  EXPECT_EQ(read->header.flagsOrGroupSize, 3);
  EXPECT_EQ(read->lengthXor, 0x1234);
  EXPECT_EQ(read->parity.size(), 1078u);

  struct Case {
    const char* what;
    uint16_t start, count;
    uint8_t group;
    size_t parity;
    bool ok;
  } cases[] = {
      {"group 32", 0, 40, 32, 100, true},          {"group 33", 0, 40, 33, 100, false},
      {"group 0", 0, 40, 0, 100, false},           {"group ends at the last fragment", 37, 40, 3, 100, true},
      {"group runs past the frame", 38, 40, 3, 100, false}, {"1080 parity bytes", 0, 1, 1, 1080, true},
      {"1081 parity bytes", 0, 1, 1, 1081, false}, {"no parity bytes", 0, 1, 1, 0, false},
      {"count 0", 0, 0, 1, 10, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadVideoXorParity(Payload(XorMessage(c.start, c.count, c.group, c.parity))).has_value(), c.ok) << c.what;

  Bytes noXor;
  FragmentHeader{50, 4, 0, 1, 1}.Serialize(noXor);
  noXor.push_back(0x12);  // half of the u16
  EXPECT_FALSE(ReadVideoXorParity(noXor));
}

// bodyLength for Reed-Solomon parity counts the count and index bytes and the L + 2 shard.
Bytes FecMessage(uint16_t start, uint16_t count, uint8_t group, uint8_t parityCount, uint8_t index, size_t shard) {
  Bytes framed =
      MakeFragmentMessage(MessageType::VideoFecParity, 2 + shard, FragmentHeader{60, 4, start, count, group});
  AppendU8(framed, parityCount);
  AppendU8(framed, index);
  framed.resize(framed.size() + shard, 0x66);
  return framed;
}

TEST(VideoFecParityTest, RoundTripAndRules) {
  const size_t L = 1078;
  const Bytes framed = FecMessage(0, 8, 8, 2, 1, L + 2);
  auto frame = ReadViewerFrame(framed);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload.size(), L + 17);  // what the wire carries for a shard of L + 2
  EXPECT_EQ(framed.size(), 1100u);
  auto read = ReadVideoFecParity(frame->payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->parityCount, 2);
  EXPECT_EQ(read->parityIndex, 1);
  EXPECT_EQ(read->shard.size(), L + 2);

  struct Case {
    const char* what;
    uint16_t start, count;
    uint8_t group, parityCount, index;
    size_t shard;
    bool ok;
  } cases[] = {
      {"smallest shard", 0, 1, 1, 1, 0, 3, true},
      {"largest shard", 0, 1, 1, 1, 0, 1082, true},
      {"shard one byte over", 0, 1, 1, 1, 0, 1083, false},
      {"shard of 2", 0, 1, 1, 1, 0, 2, false},
      {"group 0", 0, 1, 0, 1, 0, 10, false},
      {"parity count 0", 0, 1, 1, 0, 0, 10, false},
      {"parity count 5", 0, 1, 1, 5, 0, 10, false},
      {"index equal to count", 0, 1, 1, 2, 2, 10, false},
      {"group 251 + 4 parity", 0, 300, 251, 4, 3, 10, true},
      {"group 252 + 4 parity", 0, 300, 252, 4, 3, 10, false},
      {"group runs past the frame", 5, 8, 4, 1, 0, 10, false},
      {"group ends at the last fragment", 4, 8, 4, 1, 0, 10, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadVideoFecParity(Payload(FecMessage(c.start, c.count, c.group, c.parityCount, c.index, c.shard)))
                  .has_value(),
              c.ok)
        << c.what;
}

TEST(VideoFrameMessageTest, FieldsAndMinimumSize) {
  Bytes payload;
  AppendU8(payload, 0);
  AppendU32(payload, 12);
  AppendU32(payload, 1920);
  AppendU32(payload, 1080);
  AppendU64(payload, 123456789);
  payload.resize(29, 0);
  const Bytes received = Payload(FrameMessage(MessageType::VideoFrame, payload));
  auto empty = ReadVideoFrameMessage(received);
  ASSERT_TRUE(empty);  // 34 bytes in all
  EXPECT_TRUE(empty->accessUnit.empty());
  payload.insert(payload.end(), {0, 0, 0, 1, 0x65});
  auto read = ReadVideoFrameMessage(payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->frameNumber, 12u);
  EXPECT_EQ(read->width, 1920u);
  EXPECT_EQ(read->height, 1080u);
  EXPECT_EQ(read->hostTime, 123456789u);
  EXPECT_EQ(read->accessUnit.size(), 5u);
  EXPECT_FALSE(ReadVideoFrameMessage(std::span(payload).first(28)));
}

TEST(VideoUnitTest, RoundTripWithCoverageMask) {
  CellBitmap cells(30 * 17, false);
  for (uint32_t i = 40; i < 100; ++i) cells[i] = true;
  VideoFrameHeader header;
  header.captureTime = 0xAABBCCDDEEFF0011ull;
  header.tileFrameStamp = 812;
  header.width = 1920;
  header.height = 1088;
  header.mask = EncodeCellBitmap(cells);
  header.ltrReference = 33;
  const Bytes h264 = {0, 0, 0, 1, 0x41, 0x9A};

  for (uint8_t flags : {uint8_t{0}, FragmentHeader::kLtrRecovery}) {
    Bytes unit;
    ASSERT_TRUE(header.Serialize(unit, flags));
    EXPECT_EQ(unit.size(), 18 + header.mask.size() + (flags ? 4 : 0));
    AppendBytes(unit, h264);
    auto read = ReadVideoUnit(unit, flags);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header.captureTime, header.captureTime);
    EXPECT_EQ(read->header.tileFrameStamp, 812u);
    EXPECT_EQ(read->header.width, 1920);
    EXPECT_EQ(read->header.height, 1088);
    EXPECT_EQ(read->header.ltrReference, flags ? 33u : 0u);
    EXPECT_EQ(Bytes(read->accessUnit.begin(), read->accessUnit.end()), h264);
    CellBitmap back;
    ASSERT_TRUE(DecodeCellBitmap(read->header.mask.data(), read->header.mask.size(), 30 * 17, back));
    EXPECT_EQ(back, cells);
  }
}

TEST(VideoUnitTest, SizeRules) {
  VideoFrameHeader header;
  header.mask = {0, 5};
  Bytes plain, recovery;
  header.Serialize(plain, 0);
  header.Serialize(recovery, FragmentHeader::kLtrRecovery);
  struct Case {
    const char* what;
    Bytes unit;
    uint8_t flags;
    bool ok;
  } cases[] = {
      {"one H.264 byte", plain + Bytes{0x65}, 0, true},
      {"empty H.264 part", plain, 0, false},
      {"mask cut short", Bytes(plain.begin(), plain.begin() + 19), 0, false},
      {"recovery reference present", recovery + Bytes{0x65}, FragmentHeader::kLtrRecovery, true},
      {"recovery reference missing", plain + Bytes{1, 2, 3}, FragmentHeader::kLtrRecovery, false},
      {"reference without the flag is H.264", recovery + Bytes{0x65}, 0, true},
      {"fixed fields cut short", Bytes(17, 0), 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadVideoUnit(c.unit, c.flags).has_value(), c.ok) << c.what;

  VideoFrameHeader huge;
  huge.mask.resize(65536);
  Bytes out;
  EXPECT_FALSE(huge.Serialize(out, 0));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace quennix
