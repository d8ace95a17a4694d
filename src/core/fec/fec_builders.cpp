#include "core/fec/fec_builders.h"

#include <algorithm>

#include "core/wire/byte_reader.h"
#include "core/wire/fec_shard.h"
#include "core/wire/fragment_header.h"
#include "core/wire/message_type.h"
#include "core/fec/reed_solomon.h"
#include "core/fec/xor_parity.h"

namespace quennix {
namespace {

constexpr size_t kDataOffset = kFrameHeaderSize + FragmentHeader::kSize;  // 18
constexpr uint32_t kMaxXorGroup = 32;
constexpr uint32_t kMaxRsParity = 4;

bool ReadFirstHeader(std::span<const std::span<const uint8_t>> fragments, FragmentHeader& h) {
  if (fragments.empty() || fragments[0].size() < kFrameHeaderSize) return false;
  ByteReader reader(fragments[0].subspan(kFrameHeaderSize));
  return reader.ReadFragmentHeader(h);
}

// The data of each message of one group; false when one is too short to hold a fragment header.
bool GroupData(std::span<const std::span<const uint8_t>> group,
               std::vector<std::span<const uint8_t>>& data) {
  data.clear();
  for (const auto& message : group) {
    if (message.size() < kDataOffset) return false;
    data.push_back(message.subspan(kDataOffset));
  }
  return true;
}

FragmentHeader ParityHeader(const FragmentHeader& first, uint32_t seq, size_t groupStart, size_t groupLength) {
  FragmentHeader h;
  h.seq = seq;
  h.frameNumber = first.frameNumber;
  h.index = static_cast<uint16_t>(groupStart);
  h.count = first.count;
  h.flagsOrGroupSize = static_cast<uint8_t>(groupLength);
  return h;
}

}  // namespace

void BuildXorFecPackets(std::span<const std::span<const uint8_t>> fragments, uint32_t groupSize,
                        uint32_t firstParitySeq, std::vector<Bytes>& out) {
  out.clear();
  FragmentHeader first;
  if (groupSize < 1 || groupSize > kMaxXorGroup || !ReadFirstHeader(fragments, first)) return;
  std::vector<std::span<const uint8_t>> data;
  for (size_t start = 0; start < fragments.size(); start += groupSize) {
    const auto group = fragments.subspan(start, std::min<size_t>(groupSize, fragments.size() - start));
    if (!GroupData(group, data)) {
      out.clear();
      return;
    }
    const XorParity parity = ComputeXorParity(data);
    const size_t longest = parity.bytes.size();
    // Body: u16 length XOR + L parity bytes; payload L + 15.
    Bytes message = MakeFragmentMessage(
        MessageType::VideoXorParity, longest + 2,
        ParityHeader(first, firstParitySeq + static_cast<uint32_t>(out.size()), start, group.size()));
    AppendU16(message, parity.lengthXor);
    AppendBytes(message, parity.bytes);
    out.push_back(std::move(message));
  }
}

void BuildReedSolomonFecPackets(std::span<const std::span<const uint8_t>> fragments,
                                uint32_t groupSize, uint32_t parityCount, uint32_t firstParitySeq,
                                std::vector<Bytes>& out) {
  out.clear();
  FragmentHeader first;
  if (groupSize < 1 || parityCount < 1 || parityCount > kMaxRsParity ||
      groupSize + parityCount >= 256 || !ReadFirstHeader(fragments, first)) {
    return;
  }
  std::vector<std::span<const uint8_t>> data;
  std::vector<ReedSolomon::Shard> shards;
  std::vector<ReedSolomon::Shard> parity;
  for (size_t start = 0; start < fragments.size(); start += groupSize) {
    const auto group = fragments.subspan(start, std::min<size_t>(groupSize, fragments.size() - start));
    if (!GroupData(group, data)) {
      out.clear();
      return;
    }
    size_t longest = 0;
    for (const auto& d : data) longest = std::max(longest, d.size());
    const size_t shardSize = ShardSizeFor(longest);
    shards.clear();
    for (const auto& d : data) shards.push_back(MakeLengthPrefixedShard(d, shardSize));
    if (longest > 0xFFFF || !ReedSolomon::Encode(shards, shardSize, parityCount, parity)) {
      out.clear();
      return;
    }
    for (uint32_t j = 0; j < parityCount; ++j) {
      // Body: parity count, parity index, shard of L + 2 bytes; payload L + 17.
      Bytes message = MakeFragmentMessage(
          MessageType::VideoFecParity, 2 + shardSize,
          ParityHeader(first, firstParitySeq + static_cast<uint32_t>(out.size()), start, group.size()));
      AppendU8(message, static_cast<uint8_t>(parityCount));
      AppendU8(message, static_cast<uint8_t>(j));
      AppendBytes(message, parity[j]);
      out.push_back(std::move(message));
    }
  }
}

}  // namespace quennix
