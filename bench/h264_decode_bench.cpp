// The viewer's H.264 decoder: milliseconds per access unit (decode and NV12 copy, as the viewer
// session pays them) for P-frames and IDR frames at 1920x1080 and 960x540. The units come from
// openh264's encoder with four slices, as the host sends them; the picture is a block pattern that
// moves every frame, so every P-frame carries motion all over the picture. Also the cost of
// refusing a unit that claims a far larger picture than announced.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/h264_picture_decoder.h"
#include "viewer/decode/h264_encoder_for_test.h"
#include "viewer/decode/mf_decoder.h"

namespace quennix {
namespace {

constexpr uint32_t kUnits = 30;

std::vector<test::H264EncoderForTest::Unit> EncodeUnits(uint32_t w, uint32_t h, bool allIdr) {
  test::H264EncoderForTest encoder(w, h, 4);
  std::vector<test::H264EncoderForTest::Unit> units;
  for (uint32_t i = 0; i < kUnits; ++i)
    units.push_back(encoder.Encode(test::I420PictureForTest::Pattern(w, h, i), allIdr || i == 0));
  return units;
}

// Decodes the units in turn. For P-frames (allIdr false) the loop runs over units 1..29 and
// decodes their IDR, unit 0, again outside the timing at each wrap.
void RunDecode(benchmark::State& state, bool allIdr) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  const auto units = EncodeUnits(w, h, allIdr);
  MfDecoder decoder;
  if (!decoder.Initialize(w, h, nullptr)) {
    state.SkipWithError("decoder did not open");
    return;
  }
  std::vector<DecodedFrame> frames;
  uint32_t next = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    if (next == 0 && !allIdr) {
      state.PauseTiming();
      decoder.DecodePacket(units[0].bytes.data(), units[0].bytes.size(), 0, 0, w, h, frames);
      decoder.ReleaseFrames(frames);
      next = 1;
      state.ResumeTiming();
    }
    const auto& unit = units[next];
    if (!decoder.DecodePacket(unit.bytes.data(), unit.bytes.size(), next, 0, w, h, frames)) {
      state.SkipWithError("unit rejected");
      return;
    }
    benchmark::DoNotOptimize(frames.back().bytes.data());
    decoder.ReleaseFrames(frames);  // as the viewer session hands them back
    bytes += unit.bytes.size();
    next = (next + 1) % kUnits;
  }
  state.counters["unit_bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}

void BM_DecodePFrame(benchmark::State& state) { RunDecode(state, false); }
void BM_DecodeIdr(benchmark::State& state) { RunDecode(state, true); }

// The library's decode alone (no NV12 copy), P-frames: what the copy adds is the difference.
void BM_LibraryDecodePFrame(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  const auto units = EncodeUnits(w, h, false);
  H264PictureDecoder decoder;
  if (!decoder.Open()) {
    state.SkipWithError("decoder did not open");
    return;
  }
  const auto none = [](const H264PictureDecoder::Picture& p) { benchmark::DoNotOptimize(p.planes[0]); };
  uint32_t next = 0;
  for (auto _ : state) {
    if (next == 0) {
      state.PauseTiming();
      decoder.Decode(units[0].bytes.data(), units[0].bytes.size(), 0, none);
      next = 1;
      state.ResumeTiming();
    }
    const auto& unit = units[next];
    if (decoder.Decode(unit.bytes.data(), unit.bytes.size(), next, none) != H264PictureDecoder::Result::kAccepted) {
      state.SkipWithError("P-frame rejected");
      return;
    }
    next = (next + 1) % kUnits;
  }
}

// A unit whose parameter set claims 16000x16000 behind a 1920x1080 header, as a hostile host could
// send it: what refusing it costs the viewer per unit (next to an IDR of the announced size above).
void BM_RefuseOversizedClaim(benchmark::State& state) {
  test::H264EncoderForTest encoder(64, 64);
  const auto hostile = test::WithClaimedPictureSizeForTest(
      encoder.Encode(test::I420PictureForTest::Pattern(64, 64, 0), true).bytes, 1000, 1000);
  MfDecoder decoder;
  if (!decoder.Initialize(1920, 1080, nullptr)) {
    state.SkipWithError("decoder did not open");
    return;
  }
  std::vector<DecodedFrame> frames;
  for (auto _ : state) {
    if (decoder.DecodePacket(hostile.data(), hostile.size(), 1, 0, 1920, 1080, frames)) {
      state.SkipWithError("oversized claim decoded");
      return;
    }
    decoder.ReleaseFrames(frames);
  }
}

// The same unit at the library's decoder, with no limit (arg 0: what it cost before the limit,
// about a second and several hundred megabytes per unit) and with the header's 1920x1080 (arg 1).
void BM_LibraryOversizedClaim(benchmark::State& state) {
  test::H264EncoderForTest encoder(64, 64);
  const auto hostile = test::WithClaimedPictureSizeForTest(
      encoder.Encode(test::I420PictureForTest::Pattern(64, 64, 0), true).bytes, 1000, 1000);
  H264PictureDecoder decoder;
  if (!decoder.Open()) {
    state.SkipWithError("decoder did not open");
    return;
  }
  if (state.range(0) != 0) decoder.LimitPictureSize(1920, 1080);
  const auto none = [](const H264PictureDecoder::Picture& p) { benchmark::DoNotOptimize(p.planes[0]); };
  for (auto _ : state) benchmark::DoNotOptimize(decoder.Decode(hostile.data(), hostile.size(), 1, none));
}

BENCHMARK(BM_RefuseOversizedClaim)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LibraryOversizedClaim)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodePFrame)->Args({1920, 1080})->Args({960, 540})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeIdr)->Args({1920, 1080})->Args({960, 540})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryDecodePFrame)->Args({1920, 1080})->Args({960, 540})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quennix

BENCHMARK_MAIN();
