#include "core/wire/fec_shard.h"

#include <algorithm>

namespace quennix {

std::vector<uint8_t> MakeLengthPrefixedShard(std::span<const uint8_t> data, size_t shardSize) {
  if (shardSize < kShardLengthPrefix || data.size() > shardSize - kShardLengthPrefix ||
      data.size() > 0xFFFF) {
    return {};
  }
  std::vector<uint8_t> shard(shardSize, 0);
  shard[0] = static_cast<uint8_t>(data.size());
  shard[1] = static_cast<uint8_t>(data.size() >> 8);
  std::copy(data.begin(), data.end(), shard.begin() + kShardLengthPrefix);
  return shard;
}

std::optional<std::span<const uint8_t>> ReadLengthPrefixedShard(std::span<const uint8_t> shard,
                                                                size_t maxDataLength) {
  if (shard.size() < kShardLengthPrefix) return std::nullopt;
  const size_t length = static_cast<size_t>(shard[0]) | (static_cast<size_t>(shard[1]) << 8);
  if (length == 0 || length > shard.size() - kShardLengthPrefix || length > maxDataLength) {
    return std::nullopt;
  }
  return shard.subspan(kShardLengthPrefix, length);
}

}  // namespace quennix
