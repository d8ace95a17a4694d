// The host under an input flood: InputEvent messages handed to the host's message handler as the
// "input" channel's thread would, injected through XTest into an Xvfb screen (started here on a
// free display). Two figures: how many events a second the host injects when the viewer sends as
// fast as it can, and how long a Ping waits for its Pong while the viewer sends 50,000 events a
// second (Pings every 10 ms, their delay taken from the moment they were due).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/control_messages.h"
#include "core/wire/input_event.h"
#include "core/wire/message_type.h"
#include "core/stats/session_stats.h"
#include "host/host_congestion.h"
#include "host/host_message_handler.h"
#include "host/host_viewer_state.h"
#include "host/input/input_injector.h"
#include "platform/xtest_input_sender.h"
#include "support/xvfb_display.h"

namespace quennix {
namespace {

using Clock = std::chrono::steady_clock;

// Ten-step cycle: i % 10 from 0 to 7 gives moves, 8 presses the key and 9 releases it, so any run
// that starts at a multiple of ten and has a multiple of ten events ends with the key up.
Bytes EventMessage(int i) {
  InputEvent e;
  if (i % 10 == 8 || i % 10 == 9) {  // a Shift press and release among the moves
    e.kind = i % 10 == 8 ? InputEventType::KeyDown : InputEventType::KeyUp;
    e.virtualKey = 0x10;
  } else {
    e.kind = InputEventType::Move;
    // The factors 7 and 3 make consecutive moves differ while the modulo keeps them inside the
    // screen given to Initialize: i = 300 gives x = 2100 % 1920 = 180 and y = 900.
    e.x = (i * 7) % 1920;
    e.y = (i * 3) % 1080;
  }
  Bytes payload;
  e.Serialize(payload);
  return FrameMessage(MessageType::InputEvent, payload);
}

Bytes PingMessage() {
  Ping ping;
  Bytes payload;
  ping.Serialize(payload);
  return FrameMessage(MessageType::Ping, payload);
}

// Members are built in declaration order, whatever the initializer list says. The injector's
// callback uses sender and injected, so they come before it; handler takes the other members and
// its callback locks mutex and fills pongs, so it stays last, which also destroys it first.
struct Host {
  explicit Host(const std::string& display)
      : sender(display),
        injector([this](std::span<const InputRecord> r) {
          const uint32_t n = sender.Send(r);
          injected.fetch_add(r.size());
          return n;
        }),
        handler(options, running, injector, viewer, congestion, stats, [this](const Bytes&) { OnPong(); }) {
    injector.Initialize(1920, 1080);
  }
  void OnPong() {
    std::lock_guard<std::mutex> lock(mutex);
    pongs.push_back(Clock::now());
  }

  XTestInputSender sender;
  std::atomic<uint64_t> injected{0};
  InputInjector injector;
  HostInputOptions options;
  std::atomic<bool> running{true};
  HostViewerState viewer;
  HostCongestion congestion;
  SessionStats stats;
  std::mutex mutex;
  std::vector<Clock::time_point> pongs;
  HostMessageHandler handler;
};

void Handle(Host& host, const Bytes& m) { host.handler.HandleIncomingMessage(m.data(), m.size()); }

void AsFastAsPossible(Host& host, const std::vector<Bytes>& events) {
  // The counter runs on for the life of the host, so each run reports the difference from its own
  // start.
  const uint64_t before = host.injected.load();
  const auto start = Clock::now();
  for (const Bytes& m : events) Handle(host, m);
  // The wait lies inside the timed span, so the rate covers input still queued when the last
  // message has been handed over.
  host.handler.WaitForQueuedInput();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t n = host.injected.load() - before;
  std::printf("flood: %llu events injected in %.3f s: %.0f events/s (target >= 50000)\n",
              static_cast<unsigned long long>(n), seconds, n / seconds);
}

void Paced(Host& host, const std::vector<Bytes>& events, int rate, int seconds) {
  constexpr int kTickMs = 10;
  // At 50,000 events a second this is 50000 * 10 / 1000 = 500 per tick. The division drops
  // remainders, so a rate below 100 would send nothing.
  const int perTick = rate * kTickMs / 1000;
  const Bytes ping = PingMessage();
  std::vector<double> delaysMs;
  const uint64_t before = host.injected.load();
  const auto start = Clock::now();
  size_t next = 0, sent = 0;
  for (int tick = 0; tick < seconds * 1000 / kTickMs; ++tick) {
    // Computed from the start and not from the previous tick, so a late tick doesn't push back the
    // later ones; sleep_until returns at once for a time already past, and the lateness shows up
    // in the ping delay.
    const auto due = start + std::chrono::milliseconds(tick * kTickMs);
    std::this_thread::sleep_until(due);
    for (int i = 0; i < perTick; ++i, ++sent) Handle(host, events[next++ % events.size()]);
    size_t pongsBefore;
    {
      // The lock must end before the Ping is handled: OnPong takes the same non-recursive mutex
      // and would deadlock if called on this thread while it is held.
      std::lock_guard<std::mutex> lock(host.mutex);
      pongsBefore = host.pongs.size();
    }
    Handle(host, ping);
    std::lock_guard<std::mutex> lock(host.mutex);
    // Gives a sample when a Pong was recorded by this point; a tick without one adds nothing, and
    // the printed ping count shows how many were taken.
    if (host.pongs.size() > pongsBefore) {
      delaysMs.push_back(std::chrono::duration<double, std::milli>(host.pongs.back() - due).count());
    }
  }
  host.handler.WaitForQueuedInput();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(delaysMs.begin(), delaysMs.end());
  const double median = delaysMs.empty() ? 0 : delaysMs[delaysMs.size() / 2];
  // With 200 sorted samples the median is index 100, p99 index 198 and the maximum index 199.
  const double p99 = delaysMs.empty() ? 0 : delaysMs[delaysMs.size() * 99 / 100];
  const double worst = delaysMs.empty() ? 0 : delaysMs.back();
  std::printf("paced %d events/s for %d s: %llu of %zu events injected in %.3f s; ping delay over %zu pings: "
              "median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              rate, seconds, static_cast<unsigned long long>(host.injected.load() - before), sent, took,
              delaysMs.size(), median, p99, worst);
}

}  // namespace
}  // namespace quennix

int main() {
  quennix::test::XvfbDisplay xvfb(1920, 1080);
  if (!xvfb.ok()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  quennix::Host host(xvfb.name());
  if (!host.sender.ok()) return 1;
  std::vector<quennix::Bytes> events;
  // Built beforehand so that serializing and framing the messages stay out of both timings.
  for (int i = 0; i < 200000; ++i) events.push_back(quennix::EventMessage(i));
  quennix::AsFastAsPossible(host, events);
  quennix::Paced(host, events, 50000, 2);
  host.running = false;
  host.handler.ReleaseHeldInput();
  return 0;
}
