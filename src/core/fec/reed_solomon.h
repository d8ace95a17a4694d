#pragma once
// Systematic Reed-Solomon erasure code with a Cauchy matrix over GF(2^8): k data shards and m
// parity shards of one length S, any m lost data shards rebuilt from any m received parity shards.
// Works on shard bytes only; the message layouts around the shards live elsewhere.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quennix {

class ReedSolomon {
 public:
  using Shard = std::vector<uint8_t>;  // a missing shard is an empty vector

  // Row values k + i and column values j must be distinct field elements.
  static constexpr size_t kMaxShards = 255;

  // C(i, j) = 1 / ((k + i) XOR j) for parity row i and data column j.
  static uint8_t Coefficient(size_t k, size_t parityRow, size_t dataColumn);

  // Fills m parity shards of S bytes. False when there is no data shard, m is 0, k + m exceeds
  // 255, S is 0, or a data shard is not exactly S bytes.
  static bool Encode(std::span<const Shard> data, size_t shardSize, size_t parityCount,
                     std::vector<Shard>& parity);

  // Rebuilds the missing (empty) data shards in place from the received parity shards (index =
  // parity row). True also when nothing is missing; false for a present shard of another length
  // than S, too few parity shards, or k + m above 255. On false the data shards are unchanged.
  static bool Decode(std::span<Shard> data, std::span<const Shard> parity, size_t shardSize);
};

}  // namespace quennix
