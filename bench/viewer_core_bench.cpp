// The viewer core applying whole 1920 x 1080 tile frames of text-like cells: bundle parsing, Pavix
// decoding, frame sequencing and the canvas write of every cell. Counter: cells_per_s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/wire/frame_header.h"
#include "core/wire/hello.h"
#include "core/pavix/pavix_cell_encoder.h"
#include "core/pavix/pavix_test_cells.h"
#include "core/wire/tile_messages.h"
#include "viewer/viewer_core.h"

namespace quennix {
namespace {

// Cells are 64 pixels square, so 1920 / 64 gives 30 columns. 1080 / 64 is 16.875, which rounds up
// to 17 rows with the last one 1080 - 16 * 64 = 56 pixels high, 510 cells in all.
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kCols = 30, kRows = 17, kCells = kCols * kRows;
// Each frame repeats these payloads in turn, so cell 64 carries the same bytes as cell 0.
constexpr int kDistinctCells = 64;

// One tile frame as the host sends it: a header and the cells packed into bundles.
std::vector<Bytes> BuildFrame() {
  // The fixed seed starts each run from the same random sequence, so runs compare like with like.
  std::mt19937 rng(7);
  PavixCellEncoder encoder;
  std::vector<Bytes> payloads[2];  // full cells, then the 56-pixel bottom row
  std::vector<uint8_t> modes[2];
  for (int kind = 0; kind < 2; ++kind) {
    for (int i = 0; i < kDistinctCells; ++i) {
      const int h = kind == 0 ? 64 : 56;
      const auto cell = testcells::TextCell(64, h, rng);
      Bytes payload;
      modes[kind].push_back(static_cast<uint8_t>(encoder.EncodeCell(cell.data(), cell.pitch, 64, h, payload)));
      payloads[kind].push_back(std::move(payload));
    }
  }
  std::vector<Bytes> messages;
  FrameHeader header;
  header.tileCount = kCells;
  Bytes headerPayload;
  header.Serialize(headerPayload);
  messages.push_back(FrameMessage(MessageType::FrameHeader, headerPayload));
  // Byte 0 counts the entries in the bundle, so an empty body is a single zero byte rather than no
  // bytes.
  Bytes body{0};
  const auto flush = [&] {
    if (body[0] == 0) return;
    messages.push_back(MakeTileBundleMessage(0, 0, TileBundleKind::Cells, body.data(), body.size()));
    body.assign(1, 0);
  };
  for (uint32_t c = 0; c < kCells; ++c) {
    const int kind = c / kCols == kRows - 1 ? 1 : 0;
    const Bytes& payload = payloads[kind][c % kDistinctCells];
    const TileBundleEntry entry{static_cast<uint16_t>(c), modes[kind][c % kDistinctCells], 0, 0, payload};
    // Flushes before adding, because the count is one byte: a 256th entry would wrap it to 0, and
    // flush would then take the full body for an empty one.
    if (body.size() + entry.SerializedSize() > kMaxTileBundleBody || body[0] == 255) flush();
    entry.Serialize(body);
    ++body[0];
  }
  // Sends the last, partly filled bundle, which no later cell would push out.
  flush();
  return messages;
}

void PutU32(Bytes& m, size_t offset, uint32_t v) { StoreU32At(m, offset, v); }

void BM_ApplyFullHdTextFrame(benchmark::State& state) {
  std::vector<uint8_t> canvas(size_t{kWidth} * kHeight * 4);
  ViewerSink sink;
  // The pixels arrive as tightly packed rows of r.w * 4 bytes, while canvas rows are kWidth * 4
  // bytes apart, hence the copy row by row.
  sink.tile = [&](const uint8_t* pixels, const CellRect& r) {
    for (uint32_t row = 0; row < r.h; ++row)
      std::memcpy(canvas.data() + (size_t{r.y + row} * kWidth + r.x) * 4, pixels + size_t{row} * r.w * 4,
                  size_t{r.w} * 4);
  };
  sink.send = [](const uint8_t*, uint64_t) {};
  ViewerCoreOptions options;
  ViewerCore core(sink, options);
  Bytes helloPayload;
  Hello{kProtocolVersion, 0x407, kWidth, kHeight}.Serialize(helloPayload);
  const Bytes hello = FrameMessage(MessageType::Hello, helloPayload);
  // A made-up clock in microseconds: each frame advances it by 16667, about 60 frames per second,
  // however fast the loop really runs.
  uint64_t now = 1000000;
  core.HandleMessage(hello.data(), hello.size(), now);

  // Encoding happens once, outside the timed loop. Each pass only rewrites the numbers inside the
  // finished messages.
  std::vector<Bytes> frame = BuildFrame();
  uint32_t frameNumber = 0, seq = 1;
  uint64_t cells = 0;
  for (auto _ : state) {
    // Frame numbers start at 1, so the first header names 0 as its previous frame.
    ++frameNumber;
    // Header: seq, frame, previous frame; bundles: seq, frame.
    PutU32(frame[0], 5, seq++);
    PutU32(frame[0], 9, frameNumber);
    PutU32(frame[0], 13, frameNumber - 1);
    for (size_t i = 1; i < frame.size(); ++i) {
      PutU32(frame[i], 5, seq++);
      PutU32(frame[i], 9, frameNumber);
    }
    for (const Bytes& m : frame) core.HandleMessage(m.data(), m.size(), now);
    now += 16667;
    core.Tick(now);
    cells += kCells;
  }
  // Messages that the core dropped would make it look fast, so the run counts only if 510 cells
  // were decoded for each frame.
  if (core.GetStats().tilesDecoded != uint64_t{kCells} * frameNumber) state.SkipWithError("cells were not decoded");
  benchmark::DoNotOptimize(canvas.data());
  state.counters["cells_per_s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
  // The header is frame[0] and is not a bundle.
  state.counters["bundles_per_frame"] = static_cast<double>(frame.size() - 1);
}
BENCHMARK(BM_ApplyFullHdTextFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quennix

BENCHMARK_MAIN();
