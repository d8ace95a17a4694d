// Fuzz target: everything a hostile viewer can send the host, on every channel ("input" and
// "pointer"), as a sequence of messages (see fuzz_input.h), into the real message handler with
// the injector behind it, and a send history the feedback can act on.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/stats/session_stats.h"
#include "fuzz/fuzz_input.h"
#include "host/host_congestion.h"
#include "host/host_message_handler.h"
#include "host/host_viewer_state.h"
#include "host/input/input_injector.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quennix;
  // The platform's injection is the one part not run here: it would type into a real desktop.
  InputInjector injector([](std::span<const InputRecord> records) { return static_cast<uint32_t>(records.size()); });
  HostInputOptions input;
  std::atomic<bool> running{true};
  HostViewerState viewer;
  HostCongestion congestion;
  SessionStats stats;
  for (uint32_t seq = 1; seq <= 64; ++seq) congestion.history.OnSingleSent(seq, int32_t(seq % 8), 1000, seq * 100, 0);
  HostMessageHandler handler(input, running, injector, viewer, congestion, stats, [](const Bytes&) {});
  for (const test::FuzzMessage& m : test::SplitFuzzInput(data, size)) {
    handler.HandleIncomingMessage(m.frame.data(), m.frame.size());
  }
  handler.WaitForQueuedInput();
  running = false;
  handler.ReleaseHeldInput();
  return 0;
}
