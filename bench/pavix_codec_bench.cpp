// Encode and decode speed and size of Pavix cells for three kinds of content at the host's zstd
// levels, beside the same cells as raw BGRA through zstd level 1 and LZ4, so the codec's gain is
// measured in one run. Counters: bytes_per_cell (payload size), ratio (16384 raw bytes over
// bytes_per_cell) and cells_per_s.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/pavix/pavix_cell_decoder.h"
#include "core/pavix/pavix_cell_encoder.h"
#include "core/pavix/pavix_cell_hash.h"
#include "core/pavix/pavix_test_cells.h"

namespace quennix {
namespace {

using testcells::TestCell;

constexpr int kSide = 64;
// 64 * 64 pixels of 4 bytes make 16384 bytes, the raw size behind the ratio and the input length
// of both baselines.
constexpr size_t kRawBytes = kSide * kSide * 4;
constexpr int kCellsPerContent = 32;

// The name becomes part of the benchmark names; make draws one cell from the generator it is
// handed, which MakeCells carries on from cell to cell.
struct Content {
  const char* name;
  std::function<TestCell(std::mt19937&)> make;
};

const Content kContents[] = {
    {"text", [](std::mt19937& rng) { return testcells::TextCell(kSide, kSide, rng); }},
    {"gradient", [](std::mt19937& rng) { return testcells::GradientCell(kSide, kSide, rng); }},
    {"photo", [](std::mt19937& rng) { return testcells::PhotoCell(kSide, kSide, rng); }},
};

std::vector<TestCell> MakeCells(const Content& content) {
  // A fixed seed, started anew on each call, gives each codec and level the same cells for a
  // content, so their sizes and speeds compare like with like.
  std::mt19937 rng(42);
  std::vector<TestCell> cells;
  for (int i = 0; i < kCellsPerContent; ++i) cells.push_back(content.make(rng));
  return cells;
}

// Takes totals over the whole run, both of which must be above zero because they are divisors. For
// example, 10 cells in 40960 bytes give 4096 bytes per cell and a ratio of 163840 / 40960 = 4. The
// rate counter is divided by the elapsed time by the library itself.
void SetCounters(benchmark::State& state, size_t cells, size_t bytes) {
  state.counters["cells_per_s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
  state.counters["bytes_per_cell"] = static_cast<double>(bytes) / static_cast<double>(cells);
  state.counters["ratio"] = static_cast<double>(kRawBytes * cells) / static_cast<double>(bytes);
}

// The cells are made and the level set before the loop, so the timing covers encoding alone; one
// payload vector serves all iterations, and its size is added up after each call.
void Encode(benchmark::State& state, const Content& content, int level) {
  const auto cells = MakeCells(content);
  PavixCellEncoder encoder;
  encoder.SetLevel(level);
  std::vector<uint8_t> payload;
  size_t count = 0, bytes = 0;
  for (auto _ : state) {
    // The running count doubles as the index, so iteration 32 comes back to cell 0.
    const TestCell& cell = cells[count % cells.size()];
    benchmark::DoNotOptimize(encoder.EncodeCell(cell.data(), cell.pitch, kSide, kSide, payload));
    bytes += payload.size();
    ++count;
  }
  SetCounters(state, count, bytes);
}

void Decode(benchmark::State& state, const Content& content, int level) {
  const auto cells = MakeCells(content);
  PavixCellEncoder encoder;
  encoder.SetLevel(level);
  // The mode is kept beside its bytes because DecodeCell needs the mode the encoder chose for that
  // cell. All encoding happens here, ahead of the timed loop.
  std::vector<std::pair<CellMode, std::vector<uint8_t>>> payloads;
  for (const auto& cell : cells) {
    std::vector<uint8_t> payload;
    const CellMode mode = encoder.EncodeCell(cell.data(), cell.pitch, kSide, kSide, payload);
    payloads.emplace_back(mode, std::move(payload));
  }
  PavixCellDecoder decoder;
  std::vector<uint8_t> out(kRawBytes);
  size_t count = 0, bytes = 0;
  for (auto _ : state) {
    const auto& [mode, payload] = payloads[count % payloads.size()];
    if (!decoder.DecodeCell(static_cast<uint8_t>(mode), payload.data(), payload.size(), kSide, kSide, out.data())) {
      // The library requires leaving the loop by hand after an error is set, hence the break.
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    bytes += payload.size();
    ++count;
  }
  // A failure on the very first cell leaves both totals at zero, which SetCounters can't divide
  // by.
  if (count > 0) SetCounters(state, count, bytes);
}

// The baselines compress the packed rows as they are, with a reused context where there is one.
void RawZstd1(benchmark::State& state, const Content& content) {
  const auto cells = MakeCells(content);
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // At the bound for 16384 input bytes, even cells that don't shrink fit in the output.
  std::vector<uint8_t> out(ZSTD_compressBound(kRawBytes));
  size_t count = 0, bytes = 0;
  for (auto _ : state) {
    const TestCell& cell = cells[count % cells.size()];
    // No pitch is passed, so the cell's rows must lie without gaps, 64 * 4 = 256 bytes apart;
    // padding would be compressed as pixels and the last rows missed.
    const size_t n = ZSTD_compressCCtx(context, out.data(), out.size(), cell.data(), kRawBytes, 1);
    benchmark::DoNotOptimize(n);
    bytes += n;
    ++count;
  }
  ZSTD_freeCCtx(context);
  SetCounters(state, count, bytes);
}

void RawLz4(benchmark::State& state, const Content& content) {
  const auto cells = MakeCells(content);
  std::vector<char> out(static_cast<size_t>(LZ4_compressBound(kRawBytes)));
  size_t count = 0, bytes = 0;
  for (auto _ : state) {
    const TestCell& cell = cells[count % cells.size()];
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(cell.data()), out.data(), kRawBytes,
                                       static_cast<int>(out.size()));
    benchmark::DoNotOptimize(n);
    bytes += static_cast<size_t>(n);
    ++count;
  }
  SetCounters(state, count, bytes);
}

// Hashes the same cell each time and yields no payload, so it sets the rate itself: SetCounters
// would divide by zero bytes.
void Hash(benchmark::State& state) {
  std::mt19937 rng(1);
  const TestCell cell = testcells::PhotoCell(kSide, kSide, rng);
  size_t count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HashCell(cell.data(), cell.pitch, kSide, kSide));
    ++count;
  }
  state.counters["cells_per_s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

// Each content gets an encode and a decode run at three levels plus two baselines, 3 * (3 * 2 + 2)
// = 24, and the hash makes 25. Names such as PavixEncode/text/level:6 let a filter pick one.
void RegisterAll() {
  for (const Content& content : kContents) {
    const std::string name = content.name;
    for (int level : {1, 6, 12}) {
      const std::string suffix = name + "/level:" + std::to_string(level);
      benchmark::RegisterBenchmark(("PavixEncode/" + suffix).c_str(), Encode, content, level);
      benchmark::RegisterBenchmark(("PavixDecode/" + suffix).c_str(), Decode, content, level);
    }
    benchmark::RegisterBenchmark(("RawZstd1/" + name).c_str(), RawZstd1, content);
    benchmark::RegisterBenchmark(("RawLz4/" + name).c_str(), RawLz4, content);
  }
  benchmark::RegisterBenchmark("HashCell/64x64", Hash);
}

}  // namespace
}  // namespace quennix

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Registration happens at run time, so it has to come before RunSpecifiedBenchmarks, which runs
  // what is registered by then.
  quennix::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
