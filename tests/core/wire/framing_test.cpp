#include <gtest/gtest.h>

#include "core/wire/buffer_pool.h"
#include "core/wire/byte_reader.h"
#include "core/wire/byte_writer.h"
#include "core/wire/message_frame.h"

namespace quennix {
namespace {

Bytes Message(uint8_t type, uint32_t lengthField, size_t payloadBytes) {
  Bytes m;
  AppendU8(m, type);
  AppendU32(m, lengthField);
  m.resize(m.size() + payloadBytes, 0xAB);
  return m;
}

TEST(FramingTest, WritersAreLittleEndian) {
  Bytes out;
  AppendU16(out, 0x1234);
  AppendU32(out, 0xA1B2C3D4);
  AppendU64(out, 0x0102030405060708ull);
  AppendI16(out, -2);
  AppendI32(out, -1);
  const Bytes expected = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 8, 7, 6, 5, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(FrameMessage(MessageType::Ping, Bytes{9, 8}), (Bytes{4, 2, 0, 0, 0, 9, 8}));
}

TEST(FramingTest, ReaderFailsPastTheEnd) {
  const uint8_t data[] = {1, 2, 3, 4};
  ByteReader three(data, 3);
  uint32_t v = 0;
  EXPECT_FALSE(three.ReadU32(v));
  ByteReader four(data, 4);
  EXPECT_TRUE(four.ReadU32(v));
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_EQ(four.Remaining(), 0u);
  uint8_t b;
  EXPECT_FALSE(four.ReadU8(b));
}

TEST(FramingTest, ViewerAndHostFrameRules) {
  struct Case {
    Bytes message;
    bool viewer, host;
  } cases[] = {
      {Bytes{7, 0, 0, 0}, false, false},        // 4 bytes: dropped by both
      {Message(7, 0, 0), true, true},           // empty ResyncRequest
      {Message(11, 10, 12), false, true},       // length field disagrees: only the host passes it on
      {Message(20, 3, 3), true, true},          // unknown types reach the dispatcher, which ignores them
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadViewerFrame(c.message).has_value(), c.viewer);
    EXPECT_EQ(ReadHostFrame(c.message).has_value(), c.host);
  }
  auto frame = ReadHostFrame(Message(11, 10, 12));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload.size(), 12u);  // the real size, not the length field
}

TEST(BufferPoolTest, CapsAndReuse) {
  BufferPool pool(BufferPool::kViewerCount, BufferPool::kViewerCapacity);
  std::vector<uint8_t> big;
  big.reserve(20000);
  pool.Release(std::move(big));
  EXPECT_EQ(pool.FreeCount(), 0u);

  std::vector<uint8_t> one(300, 7);
  const uint8_t* storage = one.data();
  pool.Release(std::move(one));
  auto again = pool.Acquire(100);
  EXPECT_EQ(again.data(), storage);
  EXPECT_EQ(again, std::vector<uint8_t>(100, 0));

  for (size_t i = 0; i < BufferPool::kViewerCount + 1; ++i) pool.Release(std::vector<uint8_t>(16));
  EXPECT_EQ(pool.FreeCount(), BufferPool::kViewerCount);
}

}  // namespace
}  // namespace quennix
