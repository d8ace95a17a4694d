// Reed-Solomon throughput for the largest tile parity group: 32 data + 4 parity shards of 1100
// bytes. Bytes processed count the data shards, so the figure is data protected (or rebuilt)
// per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/fec/reed_solomon.h"
#include "core/fec/xor_parity.h"

namespace quennix {
namespace {

// Measures three parity operations on seeded random shards: Reed-Solomon encoding, rebuilding lost
// shards from that parity, and a single XOR parity. Inputs are built before each loop, so their
// cost stays out of the figures. The decode case encodes its parity once and reuses it for every
// pass.
constexpr size_t kData = 32;
constexpr size_t kParity = 4;
constexpr size_t kShardSize = 1100;

std::vector<ReedSolomon::Shard> RandomShards(size_t count, size_t size) {
  std::mt19937 rng(42);
  std::vector<ReedSolomon::Shard> shards(count, ReedSolomon::Shard(size));
  for (auto& s : shards) {
    for (auto& b : s) b = static_cast<uint8_t>(rng());
  }
  return shards;
}

void BM_ReedSolomonEncode_32x4_1100(benchmark::State& state) {
  const auto data = RandomShards(kData, kShardSize);
  std::vector<ReedSolomon::Shard> parity;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReedSolomon::Encode(data, kShardSize, kParity, parity));
    // Makes the compiler treat the parity bytes as read, so their writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kData * kShardSize));
}
BENCHMARK(BM_ReedSolomonEncode_32x4_1100);

// Range(0): data shards lost (and rebuilt) per code word.
void BM_ReedSolomonDecode_32x4_1100(benchmark::State& state) {
  const auto data = RandomShards(kData, kShardSize);
  std::vector<ReedSolomon::Shard> parity;
  ReedSolomon::Encode(data, kShardSize, kParity, parity);
  const size_t lost = static_cast<size_t>(state.range(0));
  std::vector<ReedSolomon::Shard> received = data;
  for (auto _ : state) {
    state.PauseTiming();
    // An emptied shard stands for a lost one, and it is emptied again each pass because decoding
    // refills received. With 4 losses the indices are 0, 7, 14 and 21; more than kParity losses
    // could not be rebuilt.
    for (size_t i = 0; i < lost; ++i) received[i * 7].clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(ReedSolomon::Decode(received, parity, kShardSize));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kData * kShardSize));
}
BENCHMARK(BM_ReedSolomonDecode_32x4_1100)->Arg(1)->Arg(4);

void BM_XorParity_32x1078(benchmark::State& state) {
  const auto data = RandomShards(kData, 1078);
  // The spans only view the shards, so data must outlive runs.
  const std::vector<std::span<const uint8_t>> runs(data.begin(), data.end());
  for (auto _ : state) benchmark::DoNotOptimize(ComputeXorParity(runs));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kData * 1078));
}
BENCHMARK(BM_XorParity_32x1078);

}  // namespace
}  // namespace quennix

BENCHMARK_MAIN();
