/*
 * Builds parity packets from framed video fragments and reads them back along the receiving path,
 * for both the XOR and the Reed-Solomon scheme. Fragments makes the input messages, the builders
 * under test turn them into parity messages, and ViewerPayload strips and checks the framing
 * before the matching reader parses the rest. Each test then removes fragments and compares what
 * is rebuilt with the original data. The spans handed around point into the message vectors, so
 * those vectors must outlive them and stay unchanged.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/fec/fec_builders.h"
#include "core/wire/fec_shard.h"
#include "core/wire/fragment_header.h"
#include "core/wire/message_frame.h"
#include "core/fec/reed_solomon.h"
#include "core/wire/video_messages.h"
#include "core/fec/xor_parity.h"

namespace quennix {
namespace {

constexpr uint32_t kFrame = 77;

// Framed VideoFragment messages with the given data lengths, seqs from 100.
std::vector<Bytes> Fragments(const std::vector<size_t>& lengths) {
  // Seeding with the fragment count makes the data the same on every run, so a failure can be
  // repeated.
  std::mt19937 rng(static_cast<uint32_t>(lengths.size()));
  std::vector<Bytes> out;
  for (size_t i = 0; i < lengths.size(); ++i) {
    FragmentHeader h;
    h.seq = 100 + static_cast<uint32_t>(i);
    h.frameNumber = kFrame;
    h.index = static_cast<uint16_t>(i);
    h.count = static_cast<uint16_t>(lengths.size());
    // The message is made with its final data length before any data is there; exactly that many
    // bytes must be appended afterwards for the framing to be right.
    Bytes m = MakeFragmentMessage(MessageType::VideoFragment, lengths[i], h);
    for (size_t b = 0; b < lengths[i]; ++b) m.push_back(static_cast<uint8_t>(rng()));
    out.push_back(std::move(m));
  }
  return out;
}

// Returns views, not copies: the messages must not be moved or resized while the result is in use.
std::vector<std::span<const uint8_t>> Spans(const std::vector<Bytes>& messages) {
  return {messages.begin(), messages.end()};
}

std::span<const uint8_t> DataOf(const Bytes& fragment) {
  // 18 is 5 bytes of framing plus the 13-byte fragment header (seq 4, frame number 4, index 2,
  // count 2, flags 1). A shorter message must not be passed in.
  return std::span<const uint8_t>(fragment).subspan(18);
}

// The payload of a parity message as the viewer reads it: framing checked first.
std::span<const uint8_t> ViewerPayload(const Bytes& message, MessageType type) {
  const auto frame = ReadViewerFrame(message);
  EXPECT_TRUE(frame.has_value());
  // An EXPECT is used because fatal assertions cannot appear in a function that returns a value.
  // The early return keeps the missing frame from being read.
  if (!frame) return {};
  EXPECT_EQ(frame->type, static_cast<uint8_t>(type));
  return frame->payload;
}

TEST(FecBuildersTest, XorParityIsAcceptedAndRebuildsEachLostFragment) {
  const std::vector<Bytes> fragments = Fragments({1078, 1078, 500, 1078, 30});
  std::vector<Bytes> parity;
  // Five fragments in groups of 3 give two packets: one for fragments 0 to 2 and one for 3 and 4.
  // The last group is smaller, and its header says 2 so that the receiver does not wait for a
  // third member.
  BuildXorFecPackets(Spans(fragments), 3, 900, parity);
  ASSERT_EQ(parity.size(), 2u);
  for (size_t g = 0; g < parity.size(); ++g) {
    const auto read = ReadVideoXorParity(ViewerPayload(parity[g], MessageType::VideoXorParity));
    ASSERT_TRUE(read.has_value()) << g;
    EXPECT_EQ(read->header.seq, 900 + g);
    EXPECT_EQ(read->header.frameNumber, kFrame);
    EXPECT_EQ(read->header.index, 3 * g);
    EXPECT_EQ(read->header.count, 5);
    EXPECT_EQ(read->header.flagsOrGroupSize, g == 0 ? 3 : 2);
    EXPECT_EQ(read->parity.size(), 1078u) << "the longest data of the group";
    // The end is capped at the fragment count: for the second group it is min(6, 5) = 5.
    const size_t groupStart = 3 * g, groupEnd = std::min<size_t>(groupStart + 3, fragments.size());
    for (size_t lost = groupStart; lost < groupEnd; ++lost) {
      std::vector<std::span<const uint8_t>> present;
      for (size_t i = groupStart; i < groupEnd; ++i) {
        if (i != lost) present.push_back(DataOf(fragments[i]));
      }
      const auto rebuilt = RebuildFromXorParity(read->lengthXor, read->parity, present);
      ASSERT_TRUE(rebuilt.has_value()) << lost;
      EXPECT_TRUE(std::ranges::equal(*rebuilt, DataOf(fragments[lost]))) << lost;
    }
  }
}

TEST(FecBuildersTest, ReedSolomonParityIsAcceptedAndRebuildsLostFragments) {
  const std::vector<Bytes> fragments = Fragments({1078, 1078, 1078, 1078, 1078, 700, 1078, 12});
  std::vector<Bytes> parity;
  // Eight fragments in two groups of 4 with 2 parity shards each give four messages, ordered by
  // group and then by parity index. Message 2 * g + j therefore belongs to group g, and the
  // sequence numbers run on from 500 in that order.
  BuildReedSolomonFecPackets(Spans(fragments), 4, 2, 500, parity);
  ASSERT_EQ(parity.size(), 4u);
  for (size_t g = 0; g < 2; ++g) {
    std::vector<ReedSolomon::Shard> shards;
    for (size_t i = 4 * g; i < 4 * g + 4; ++i) {
      // The same shards the encoder works on: a 2-byte length, the data, and padding up to 1080
      // bytes. The equal size lets fragments of unequal length share one code word.
      shards.push_back(MakeLengthPrefixedShard(DataOf(fragments[i]), ShardSizeFor(1078)));
    }
    const std::vector<ReedSolomon::Shard> original = shards;
    std::vector<ReedSolomon::Shard> received(2);
    for (uint8_t j = 0; j < 2; ++j) {
      const Bytes& message = parity[2 * g + j];
      // The 17 bytes are the 13-byte header, the parity count and index, and the 2-byte length
      // field, which is itself covered by the parity.
      EXPECT_EQ(message.size(), 5 + 1078 + 17u) << "payload L + 17";
      const auto read = ReadVideoFecParity(ViewerPayload(message, MessageType::VideoFecParity));
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->header.seq, 500 + 2 * g + j);
      EXPECT_EQ(read->header.index, 4 * g);
      EXPECT_EQ(read->header.flagsOrGroupSize, 4);
      EXPECT_EQ(read->parityCount, 2);
      EXPECT_EQ(read->parityIndex, j);
      received[j].assign(read->shard.begin(), read->shard.end());
    }
    // Two lost data shards are as many as two parity shards can replace.
    shards[1].clear();
    shards[3].clear();
    ASSERT_TRUE(ReedSolomon::Decode(shards, received, ShardSizeFor(1078)));
    ASSERT_EQ(shards, original);
    // In the second group this shard carries only 12 bytes. Its rebuilt length field is what
    // separates them from the padding.
    const auto last = ReadLengthPrefixedShard(shards[3], kMaxVideoFragmentDataRead);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(std::ranges::equal(*last, DataOf(fragments[4 * g + 3])));
  }
}

TEST(FecBuildersTest, BadInputBuildsNoParity) {
  const std::vector<Bytes> fragments = Fragments({100, 100, 100});
  std::vector<Bytes> shortOne = fragments;
  // One byte less than framing and header together, so the header is incomplete.
  shortOne[2].resize(17);
  std::vector<Bytes> unreadable = fragments;
  unreadable[0][5 + 10] = 0, unreadable[0][5 + 11] = 0;  // fragment count 0
  struct Case {
    const char* name;
    const std::vector<Bytes>* messages;
    uint32_t groupSize, parityCount;
    bool xorOk, rsOk;
  };
  const std::vector<Bytes> none;
  // XOR takes group sizes from 1 to 32. Reed-Solomon takes 1 to 4 parity shards and at most 255
  // shards in total, so 251 + 4 passes and 252 + 4 does not. The configured group size is what
  // counts: there are only three fragments here, and 252 is still refused.
  const Case cases[] = {
      {"valid", &fragments, 2, 1, true, true},
      {"a 17-byte message", &shortOne, 2, 1, false, false},
      {"no fragments", &none, 2, 1, false, false},
      {"unreadable first header", &unreadable, 2, 1, false, false},
      {"group size 0", &fragments, 0, 1, false, false},
      {"group size 33", &fragments, 33, 1, false, true},
      {"parity count 0", &fragments, 2, 0, true, false},
      {"parity count 5", &fragments, 2, 5, true, false},
      {"group size 252 + 4", &fragments, 252, 4, false, false},
      {"group size 251 + 4", &fragments, 251, 4, false, true},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> out(1);  // stale output must be cleared
    BuildXorFecPackets(Spans(*c.messages), c.groupSize, 1, out);
    EXPECT_EQ(!out.empty(), c.xorOk) << c.name;
    // The output is made non-empty again, so an empty result shows that a refused call clears it
    // too.
    out.assign(1, Bytes{});
    BuildReedSolomonFecPackets(Spans(*c.messages), c.groupSize, c.parityCount, 1, out);
    EXPECT_EQ(!out.empty(), c.rsOk) << c.name;
  }
}

}  // namespace
}  // namespace quennix
