// Fuzz target: everything a hostile host can send the viewer core, on every channel, as a
// sequence of messages with the clock moving between them (see fuzz_input.h), ticks included.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "viewer/viewer_core.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quennix;
  uint64_t now = 1'000'000;
  ViewerSink sink;
  volatile uint8_t seen = 0;  // the sinks read what they are given
  sink.send = [&](const uint8_t* d, uint64_t n) { seen = seen + (n ? d[n - 1] : 0); };
  sink.tile = [&](const uint8_t* p, const CellRect& r) { seen = seen + p[size_t{r.w} * r.h * 4 - 1]; };
  sink.moveRect = [](const MoveRect&) {};
  sink.frameApplied = [](uint64_t) {};
  sink.videoUnit = [&](const ViewerVideoUnit& u) { seen = seen + (u.size ? u.data[u.size - 1] : 0); };
  sink.cellMap = [&](const uint8_t* m, uint32_t cols, uint32_t rows) {
    if (cols != 0 && rows != 0) seen = seen + m[size_t{cols} * rows - 1];
  };
  sink.cursor = [&](const CursorUpdatePacket&, const uint8_t* shape, uint64_t n) { seen = seen + (n ? shape[n - 1] : 0); };
  sink.hello = [](uint32_t, uint32_t, uint32_t) {};
  sink.versionMismatch = [](uint32_t) {};
  sink.desktopTooLarge = [](uint32_t, uint32_t) {};
  sink.log = [](const std::string&) {};
  ViewerCoreOptions options;
  options.clock = [&] { return now; };
  ViewerCore core(std::move(sink), options);
  core.OnVideoChannelOpen(now);
  for (const test::FuzzMessage& m : test::SplitFuzzInput(data, size)) {
    core.HandleMessage(m.frame.data(), m.frame.size(), now);
    now += uint64_t{m.advanceMs} * 1000;
    core.Tick(now);
  }
  return 0;
}
