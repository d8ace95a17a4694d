/*
 * Tests the arithmetic and the codes used to recover lost packets, from the bottom up: GF(256)
 * multiplication, Reed-Solomon, XOR parity, and the shards that carry their own length. The field
 * tables are checked against a slow bitwise multiplication that shares no code with them, and the
 * codes are then checked by erasing shards and comparing the rebuilt data with the original. An
 * erased shard is represented by an empty vector. Random data comes from fixed seeds, so runs are
 * repeatable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "core/wire/fec_shard.h"
#include "core/fec/gf256.h"
#include "core/fec/reed_solomon.h"
#include "core/fec/xor_parity.h"

namespace quennix {
namespace {

using Shard = ReedSolomon::Shard;

// Carry-less multiplication reduced by 0x11d, independent of the tables.
uint8_t SlowMul(uint8_t a, uint8_t b) {
  // Adds a shifted copy of a for each set bit of b and reduces as soon as bit 8 appears. For 0x80
  // times 2, x becomes 0x100, is reduced to 0x1d, and is then added for the set bit, giving 0x1d.
  unsigned product = 0;
  unsigned x = a;
  for (unsigned y = b; y != 0; y >>= 1) {
    if (y & 1) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  return static_cast<uint8_t>(product);
}

std::vector<Shard> RandomShards(size_t count, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Shard> shards(count, Shard(size));
  for (Shard& s : shards) {
    for (uint8_t& b : s) b = static_cast<uint8_t>(rng());
  }
  return shards;
}

TEST(GaloisTest, TablesAndMultiplicationMatchThePolynomial) {
  const GaloisTables& t = Galois();
  EXPECT_EQ(t.exp[0], 1);
  // The first power of 2 that overflows a byte: 0x100 ^ 0x11d = 0x1d. Powers repeat after 255
  // steps, which is why entry 255 is 1 again.
  EXPECT_EQ(t.exp[8], 0x1d);
  EXPECT_EQ(t.exp[255], 1);
  EXPECT_EQ(t.log[2], 1);
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      ASSERT_EQ(GfMul(uint8_t(a), uint8_t(b)), SlowMul(uint8_t(a), uint8_t(b))) << a << " x " << b;
    }
    // Zero has no inverse, so it is left out.
    if (a != 0) {
      ASSERT_EQ(GfMul(uint8_t(a), GfInverse(uint8_t(a))), 1) << a;
    }
  }
}

TEST(GaloisTest, MulAddMatchesScalarProductOnShortAndLongRuns) {
  for (size_t n : {size_t{1}, size_t{255}, size_t{256}, size_t{1100}}) {
    const std::vector<Shard> in = RandomShards(2, n, static_cast<uint32_t>(n));
    // 0 must leave the target as it was and 1 is a plain XOR. 0x8e is the inverse of 2: doubled it
    // is 0x11c, which reduces to 1.
    for (unsigned c : {0u, 1u, 2u, 0x8eu, 0xffu}) {
      Shard dst = in[0];
      GfMulAddInto(dst.data(), in[1].data(), n, uint8_t(c));
      for (size_t i = 0; i < n; ++i) {
        // The product is added to what the target already held, and addition in this field is XOR.
        ASSERT_EQ(dst[i], in[0][i] ^ SlowMul(uint8_t(c), in[1][i])) << "n " << n << " c " << c;
      }
    }
  }
}

// Erases the shards named by the mask bits (data first, then parity) and checks the rebuild.
void ExpectRebuilt(const std::vector<Shard>& data, const std::vector<Shard>& parity,
                   const std::vector<size_t>& erased, size_t shardSize) {
  // Works on copies, so the caller can use the same encoded shards for many patterns.
  std::vector<Shard> d = data;
  std::vector<Shard> p = parity;
  for (size_t index : erased) {
    // Indexes from 0 to k - 1 name data shards and the ones after that parity shards: with k = 4,
    // index 5 is the second parity shard.
    if (index < d.size()) d[index].clear(); else p[index - d.size()].clear();
  }
  ASSERT_TRUE(ReedSolomon::Decode(d, p, shardSize));
  // Only the data is compared. Erased parity shards are not expected to come back.
  ASSERT_EQ(d, data);
}

// Calls f with every subset of {0 .. n-1} of at most maxSize elements.
template <typename F>
void ForEachSubset(size_t n, size_t maxSize, std::vector<size_t>& chosen, size_t from, F&& f) {
  // Called before the size check, so the empty subset is visited as well, and with it the case
  // where nothing is lost.
  f(chosen);
  if (chosen.size() == maxSize) return;
  for (size_t i = from; i < n; ++i) {
    chosen.push_back(i);
    // Going on from i + 1 keeps the elements in rising order, so no subset comes twice. For n = 3
    // and at most 2 elements the order is {}, {0}, {0,1}, {0,2}, {1}, {1,2}, {2}. The push and pop
    // around the call leave chosen as it was found.
    ForEachSubset(n, maxSize, chosen, i + 1, f);
    chosen.pop_back();
  }
}

class ReedSolomonAllPatternsTest : public ::testing::TestWithParam<size_t> {};

TEST_P(ReedSolomonAllPatternsTest, EveryErasureOfUpToMShardsIsRebuilt) {
  const size_t k = GetParam();
  const size_t shardSize = 7;
  for (size_t m = 1; m <= 4; ++m) {
    const std::vector<Shard> data = RandomShards(k, shardSize, static_cast<uint32_t>(k * 10 + m));
    std::vector<Shard> parity;
    ASSERT_TRUE(ReedSolomon::Encode(data, shardSize, m, parity));
    ASSERT_EQ(parity.size(), m);
    std::vector<size_t> chosen;
    // The number of patterns grows quickly: for k = 32 and m = 4 there are 66712, each with a full
    // decode, so a larger shard size makes the test noticeably slower.
    ForEachSubset(k + m, m, chosen, 0, [&](const std::vector<size_t>& erased) {
      SCOPED_TRACE(::testing::Message() << "k " << k << " m " << m << " erased " << erased.size());
      ExpectRebuilt(data, parity, erased, shardSize);
    });
  }
}

// The end of the range is excluded, so this runs k from 1 to 32.
INSTANTIATE_TEST_SUITE_P(DataShards1To32, ReedSolomonAllPatternsTest, ::testing::Range<size_t>(1, 33));

TEST(ReedSolomonTest, LargestCodeWordRebuildsSampledPatterns) {
  // 251 + 4 = 255 is the largest total the encoder accepts, and far too many shards to try each
  // pattern.
  const size_t k = 251, m = 4, shardSize = 16;
  const std::vector<Shard> data = RandomShards(k, shardSize, 251);
  std::vector<Shard> parity;
  ASSERT_TRUE(ReedSolomon::Encode(data, shardSize, m, parity));
  // Every single erasure, the edges of the matrix, then random patterns of 2 to 4 shards.
  for (size_t i = 0; i < k + m; ++i) ExpectRebuilt(data, parity, {i}, shardSize);
  ExpectRebuilt(data, parity, {0, 1, 2, 3}, shardSize);
  ExpectRebuilt(data, parity, {247, 248, 249, 250}, shardSize);
  // The first and last data shard together with the first and last parity shard.
  ExpectRebuilt(data, parity, {0, 250, 251, 254}, shardSize);
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::vector<size_t> erased;
    const size_t e = 2 + rng() % 3;
    while (erased.size() < e) {
      const size_t index = rng() % (k + m);
      // An index drawn twice is skipped, so exactly e different shards are erased, never more than
      // the four that parity can replace.
      if (std::find(erased.begin(), erased.end(), index) == erased.end()) erased.push_back(index);
    }
    ExpectRebuilt(data, parity, erased, shardSize);
  }
}

TEST(ReedSolomonTest, EncodeRefusesBadShapes) {
  struct Case {
    size_t k, m, shardSize, actualSize;
    bool ok;
  };
  // The total may reach 255, and any split will do, as 1 + 254 shows. Zero data shards, zero
  // parity shards and a shard size of 0 are refused, as are shards one byte longer or shorter than
  // the stated size.
  const Case cases[] = {
      {251, 4, 8, 8, true}, {252, 4, 8, 8, false}, {0, 4, 8, 8, false}, {4, 0, 8, 8, false},
      {4, 2, 8, 9, false},  {4, 2, 8, 7, false},   {4, 2, 0, 0, false}, {1, 254, 3, 3, true},
  };
  for (const Case& c : cases) {
    const std::vector<Shard> data(c.k, Shard(c.actualSize, 1));
    std::vector<Shard> parity;
    EXPECT_EQ(ReedSolomon::Encode(data, c.shardSize, c.m, parity), c.ok) << c.k << "+" << c.m;
  }
}

TEST(ReedSolomonTest, DecodeFailures) {
  const size_t k = 6, m = 2, shardSize = 10;
  const std::vector<Shard> data = RandomShards(k, shardSize, 3);
  std::vector<Shard> parity;
  ASSERT_TRUE(ReedSolomon::Encode(data, shardSize, m, parity));

  std::vector<Shard> d = data;
  d[0].clear(), d[1].clear(), d[2].clear();  // m + 1 missing
  EXPECT_FALSE(ReedSolomon::Decode(d, parity, shardSize));
  EXPECT_TRUE(d[0].empty()) << "a failed decode leaves the shards as they were";

  d = data;
  d[0].clear();
  d[3].push_back(0);  // a present data shard of S + 1 bytes
  // Only one shard is missing here and two parity shards are present, so the wrong size alone must
  // cause the refusal.
  EXPECT_FALSE(ReedSolomon::Decode(d, parity, shardSize));

  d = data;
  d[0].clear();
  std::vector<Shard> longParity = parity;
  longParity[0].push_back(0);
  // The second parity shard would be enough for the one lost shard, yet one parity shard of the
  // wrong size still makes the whole call fail.
  EXPECT_FALSE(ReedSolomon::Decode(d, longParity, shardSize));

  // More shards than the field allows cannot come from our encoder.
  std::vector<Shard> wide(252, Shard(shardSize, 5));
  // One shard must be missing, because a complete set succeeds without any decoding. The total is
  // 252 + 4 = 256.
  wide[0].clear();
  EXPECT_FALSE(ReedSolomon::Decode(wide, std::vector<Shard>(4, Shard(shardSize, 1)), shardSize));
}

TEST(ReedSolomonTest, NothingMissingSucceedsUnchangedWithoutParity) {
  const std::vector<Shard> data = RandomShards(5, 9, 4);
  std::vector<Shard> d = data;
  // With all data present no parity is needed, so even an empty list is accepted.
  EXPECT_TRUE(ReedSolomon::Decode(d, {}, 9));
  EXPECT_EQ(d, data);
}

TEST(XorParityTest, UnequalLengthsRebuildExactly) {
  const std::vector<Shard> runs = {RandomShards(1, 1078, 1)[0], RandomShards(1, 1078, 2)[0],
                                   RandomShards(1, 500, 3)[0]};
  const std::vector<std::span<const uint8_t>> all(runs.begin(), runs.end());
  const XorParity parity = ComputeXorParity(all);
  ASSERT_EQ(parity.bytes.size(), 1078u);
  // The two equal lengths cancel, leaving 500. If the third run is lost, XORing in both 1078s
  // gives 500 back; if the first is lost, 500 ^ 1078 ^ 500 gives 1078.
  EXPECT_EQ(parity.lengthXor, uint16_t(1078 ^ 1078 ^ 500));
  for (size_t lost = 0; lost < runs.size(); ++lost) {
    std::vector<std::span<const uint8_t>> present;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (i != lost) present.emplace_back(runs[i]);
    }
    const auto rebuilt = RebuildFromXorParity(parity.lengthXor, parity.bytes, present);
    ASSERT_TRUE(rebuilt.has_value()) << lost;
    EXPECT_EQ(*rebuilt, runs[lost]) << lost;
  }
}

TEST(XorParityTest, InconsistentGroupsRebuildNothing) {
  const Shard a(100, 7), b(40, 9);
  const std::vector<std::span<const uint8_t>> both = {a, b};
  const XorParity parity = ComputeXorParity(both);
  // Nothing is missing: the lengths cancel to 0.
  EXPECT_FALSE(RebuildFromXorParity(parity.lengthXor, parity.bytes, both).has_value());
  // A length field claiming more than the parity bytes.
  const std::vector<std::span<const uint8_t>> justB = {b};
  // XORing out the 40 of b leaves a claimed length of 101, one more than the 100 parity bytes can
  // supply.
  EXPECT_FALSE(RebuildFromXorParity(uint16_t(40 ^ 101), parity.bytes, justB).has_value());
  // A present run longer than the parity bytes.
  const Shard tooLong(101, 1);
  const std::vector<std::span<const uint8_t>> longRun = {tooLong};
  // The length field alone would not reveal this: 100 ^ 40 = 76, and 76 ^ 101 = 41 looks like a
  // valid length. The length of the present run has to be checked by itself.
  EXPECT_FALSE(RebuildFromXorParity(parity.lengthXor, parity.bytes, longRun).has_value());
}

TEST(FecShardTest, LengthPrefixedShardsCarryTheirLength) {
  const Shard data = {1, 2, 3};
  const Shard shard = MakeLengthPrefixedShard(data, ShardSizeFor(5));
  // A shard size for 5 data bytes is 7: the length 3 in little-endian order, the three data bytes,
  // and two zero bytes of padding.
  EXPECT_EQ(shard, (Shard{3, 0, 1, 2, 3, 0, 0}));
  EXPECT_TRUE(MakeLengthPrefixedShard(data, ShardSizeFor(2)).empty()) << "data longer than S - 2";

  struct Case {
    Shard shard;
    size_t maxData;
    bool ok;
  };
  // The length field comes from rebuilt or received bytes, so it is checked against both the shard
  // and the caller's cap before it is used. In {3, 0, 1, 2} it claims 3 bytes where only 2 follow.
  const Case cases[] = {
      {{3, 0, 1, 2, 3, 0, 0}, 1080, true}, {{0, 0, 1, 2}, 1080, false},   // length 0
      {{3, 0, 1, 2}, 1080, false},                                        // beyond S - 2
      {{3, 0, 1, 2, 3}, 2, false},                                        // beyond the cap
      {{1}, 1080, false},                                                 // no length field
  };
  for (const Case& c : cases) {
    const auto read = ReadLengthPrefixedShard(c.shard, c.maxData);
    EXPECT_EQ(read.has_value(), c.ok);
    if (read) {
      EXPECT_EQ(Shard(read->begin(), read->end()), data);
    }
  }
}

// A group of data runs of unequal length survives two losses with their exact lengths.
TEST(FecShardTest, ReedSolomonOverLengthPrefixedShardsKeepsLengths) {
  const std::vector<Shard> runs = {RandomShards(1, 1078, 1)[0], RandomShards(1, 13, 2)[0],
                                   RandomShards(1, 600, 3)[0], RandomShards(1, 1, 4)[0]};
  const size_t shardSize = ShardSizeFor(1078);
  std::vector<Shard> shards;
  for (const Shard& run : runs) shards.push_back(MakeLengthPrefixedShard(run, shardSize));
  std::vector<Shard> parity;
  ASSERT_TRUE(ReedSolomon::Encode(shards, shardSize, 2, parity));
  // The runs of 13 bytes and 1 byte are lost, the two with the most padding, so a result cut at
  // the wrong length would show.
  shards[1].clear();
  shards[3].clear();
  ASSERT_TRUE(ReedSolomon::Decode(shards, parity, shardSize));
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto read = ReadLengthPrefixedShard(shards[i], 1080);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(Shard(read->begin(), read->end()), runs[i]);
  }
}

}  // namespace
}  // namespace quennix
