#pragma once
// Data shards that travel inside a fixed-length Reed-Solomon code word carry their own length:
// u16 length, the data, zeros up to the shard size S = L + 2 (L the longest data in the group).
// One meaning everywhere: "data length" is the bytes after the prefix, "shard size" includes it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quennix {

inline constexpr size_t kShardLengthPrefix = 2;

// Shard size for a group whose longest data is longestData bytes.
inline constexpr size_t ShardSizeFor(size_t longestData) { return longestData + kShardLengthPrefix; }

// The shard of one data message; empty when the data do not fit (longer than S - 2 or 65535).
std::vector<uint8_t> MakeLengthPrefixedShard(std::span<const uint8_t> data, size_t shardSize);

// The data of a rebuilt shard: valid only if its length field is at least 1, at most S - 2 and at
// most maxDataLength (a rebuilt shard comes from the peer's parity and is not trusted).
std::optional<std::span<const uint8_t>> ReadLengthPrefixedShard(std::span<const uint8_t> shard,
                                                                size_t maxDataLength);

}  // namespace quennix
