// Scripted desktop work on a 1920 x 1080 Xvfb screen, streamed over loopback WebRTC by a host in
// its own process (the two-process tests' helper) to a viewer in this one: a terminal-like region
// scrolling one text row at a time at 40 rows/s, a window-sized block moved 30 times/s over a plain
// background, single characters typed at 15/s, and an idle desktop whose only change is a 16 x 16
// square at 10 changes/s. Per work it prints the bytes per second by message kind, the host
// process's CPU seconds per second, and, while the work goes on, the time from painting a small
// marker to the viewer's canvas showing it (median and p95), and what the host's move search cost
// (from the totals its log gives once a second).
//
//   scripted_work_bench [--seconds N] [--only NAME] [--no-moves] [--compare]
//
// --no-moves runs the host without move detection, for comparison. --compare runs every work twice
// in turn, each on a fresh host: first on the earlier capture wait (the pointer asked for on every
// wake: QUENNIX_POINTER_POLLING), then on the current one, the two lines side by side. Every load
// is bounded: each work runs N seconds (default 10) plus half of that for the latency probes.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/wire/message_type.h"
#include "host/host_e2e_peer_process.h"
#include "quiet_console.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"
// X11 last: its macros clash with the rest.
#include "support/scripted_desktop.h"

namespace {

using namespace quennix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kMarkerX = 1864, kMarkerY = 1024;  // far from every work

FILE* g_out = stdout;

// The table gives the common server's totals over runs of 20 to 27 s; per second they
// are taken over 27 s, the smallest rate they allow.
constexpr double kTableSeconds = 27.0;

struct Work {
  const char* name;
  double rate;  // steps per second
  std::function<void(test::ScriptedDesktop&)> setup;
  std::function<void(test::ScriptedDesktop&, int)> step;
  double maxBytesPerSecond;  // 0: no byte target
  double maxCpuPerSecond;
};

std::vector<Work> Works() {
  auto terminal = [](test::ScriptedDesktop& d) {
    d.Clear();
    d.OpenTerminal(256, 128, 120, 48);  // 960 x 768
  };
  return {
      {"scrolling", 40, terminal, [](test::ScriptedDesktop& d, int) { d.ScrollTerminal(); },
       0.5 * 11.1e6 / kTableSeconds, 0.5 * 4.1 / kTableSeconds},
      {"dragging", 30,
       [](test::ScriptedDesktop& d) {
         d.Clear();
         d.OpenWindow(200, 150, 800, 600);
       },
       [](test::ScriptedDesktop& d, int i) {
         const int k = i % 60 < 30 ? i % 30 : 30 - i % 30;  // there and back
         d.MoveWindow(200 + 16 * k, 150 + 6 * k);
       },
       0.5 * 3.7e6 / kTableSeconds, 0.5 * 2.9 / kTableSeconds},
      {"typing", 15, terminal, [](test::ScriptedDesktop& d, int) { d.TypeCharacter(); }, 0, 0.45 / kTableSeconds},
      {"idle", 10, [](test::ScriptedDesktop& d) { d.Clear(); },
       [](test::ScriptedDesktop& d, int i) { d.Marker(960, 540, i % 2 != 0, 16); }, 0, 0.16 / kTableSeconds},
  };
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// Runs the work's steps at its rate on its own thread until stopped (bounded by the caller).
class Driver {
 public:
  Driver(const Work& work, test::ScriptedDesktop& desktop) {
    thread_ = std::thread([this, &work, &desktop] {
      const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / work.rate));
      auto next = Clock::now();
      for (int i = 1; !stop_.load(); ++i) {
        work.step(desktop, i);
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Driver() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct MoveSearch {
  uint64_t us = 0, searches = 0;
};

// The last totals the host's log gives for its move search.
MoveSearch MoveSearchTotals(const std::string& logPath) {
  std::ifstream f(logPath);
  MoveSearch last;
  static const std::string kKey = "Move search: ";
  for (std::string line; std::getline(f, line);) {
    const size_t at = line.find(kKey);
    if (at == std::string::npos) continue;
    unsigned long long us = 0, searches = 0;
    if (std::sscanf(line.c_str() + at + kKey.size(), "%llu us in %llu searches", &us, &searches) == 2) last = {us, searches};
  }
  return last;
}

struct Figures {
  test::E2eTestViewer::ByteCounts bytes;
  double cpu = 0;
  Clock::time_point at;
  MoveSearch moves;
};

Figures Take(const test::E2eTestViewer& viewer, const test::HostPeerProcess& host, const std::string& hostLog) {
  return {viewer.Counts(), host.CpuSeconds(), Clock::now(), MoveSearchTotals(hostLog)};
}

uint64_t Received(const Figures& a, const Figures& b, MessageType t) {
  return b.bytes.received[size_t(t)] - a.bytes.received[size_t(t)];
}
uint64_t Sent(const Figures& a, const Figures& b, MessageType t) { return b.bytes.sent[size_t(t)] - a.bytes.sent[size_t(t)]; }

// Marker changes far from the work, each timed from the painted change to the canvas showing it.
std::vector<double> ProbeLatency(test::E2eTestViewer& viewer, test::ScriptedDesktop& marker, double seconds) {
  std::vector<double> samples;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  bool on = false;
  while (Clock::now() < end) {
    on = !on;
    const uint32_t rgb = test::ScriptedDesktop::MarkerColour(on);
    marker.Marker(kMarkerX, kMarkerY, on);
    const auto painted = Clock::now();
    const bool shown = viewer.WaitForCanvas(
        [&](const std::vector<uint8_t>& canvas, uint32_t w, uint32_t) {
          const uint8_t* p = &canvas[(size_t(kMarkerY + 4) * w + kMarkerX + 4) * 4];
          return p[0] == (rgb & 0xFF) && p[1] == ((rgb >> 8) & 0xFF) && p[2] == ((rgb >> 16) & 0xFF);
        },
        5s);
    if (shown) samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - painted).count());
    std::this_thread::sleep_for(120ms);
  }
  return samples;
}

void Report(const char* label, const Work& w, const Figures& a, const Figures& b, const std::vector<double>& latency) {
  const double s = std::chrono::duration<double>(b.at - a.at).count();
  auto rate = [s](uint64_t bytes) { return double(bytes) / s; };
  const uint64_t cells = Received(a, b, MessageType::TileBundle) + Received(a, b, MessageType::Tile);
  const uint64_t parity = b.bytes.parity - a.bytes.parity;
  uint64_t toViewer = parity, toHost = 0;
  for (size_t t = 0; t < test::E2eTestViewer::kTypes; ++t) {
    toViewer += b.bytes.received[t] - a.bytes.received[t];
    toHost += b.bytes.sent[t] - a.bytes.sent[t];
  }
  const double cpu = (b.cpu - a.cpu) / s;
  std::fprintf(g_out,
               "%s%-9s %.1f s at %.0f/s: host to viewer %.0f B/s (cells %.0f, frame headers %.0f, parity %.0f, "
               "cursor %.0f, pongs %.0f, other %.0f); viewer to host %.0f B/s (feedback %.0f, pings %.0f); "
               "host CPU %.4f s/s; marker latency median %.2f ms, p95 %.2f ms (%zu samples); "
               "move search %.2f ms/s, %.0f us per search (%llu searches)\n",
               label, w.name, s, w.rate, rate(toViewer), rate(cells), rate(Received(a, b, MessageType::FrameHeader)),
               rate(parity), rate(Received(a, b, MessageType::CursorUpdatePacket)),
               rate(Received(a, b, MessageType::Pong)),
               rate(toViewer - cells - parity - Received(a, b, MessageType::FrameHeader) -
                    Received(a, b, MessageType::CursorUpdatePacket) - Received(a, b, MessageType::Pong)),
               rate(toHost), rate(Sent(a, b, MessageType::TransportFeedback)), rate(Sent(a, b, MessageType::Ping)),
               cpu, Percentile(latency, 0.5), Percentile(latency, 0.95), latency.size(),
               double(b.moves.us - a.moves.us) / 1000.0 / s,
               b.moves.searches > a.moves.searches
                   ? double(b.moves.us - a.moves.us) / double(b.moves.searches - a.moves.searches)
                   : 0.0,
               static_cast<unsigned long long>(b.moves.searches - a.moves.searches));
  std::string verdict = "  targets:";
  if (w.maxBytesPerSecond > 0) {
    verdict += " bytes <= " + std::to_string(int(w.maxBytesPerSecond)) + " B/s " +
               (rate(toViewer) <= w.maxBytesPerSecond ? "met" : "NOT met") + ";";
  }
  verdict += " host CPU <= " + std::to_string(w.maxCpuPerSecond).substr(0, 6) + " s/s " +
             (cpu <= w.maxCpuPerSecond ? "met" : "NOT met");
  if (std::string(w.name) == "scrolling") {
    verdict += std::string("; latency median <= 1.5 ms ") + (Percentile(latency, 0.5) <= 1.5 ? "met" : "NOT met") +
               ", p95 <= 5 ms " + (Percentile(latency, 0.95) <= 5.0 ? "met" : "NOT met");
  }
  std::fprintf(g_out, "%s\n", verdict.c_str());
}

struct Variant {
  const char* label;  // printed before each figure line
  test::HostPeerProcess::Env env;
};

int Run(double seconds, const std::string& only, bool noMoves, const Variant& variant) {
  test::XvfbDisplay xvfb(kWidth, kHeight);
  if (!xvfb.ok()) return std::fprintf(stderr, "scripted_work_bench: cannot start Xvfb\n"), 1;
  test::ScriptedDesktop desktop(xvfb.name()), marker(xvfb.name());
  if (!desktop.ok() || !marker.ok()) return std::fprintf(stderr, "scripted_work_bench: no display\n"), 1;
  desktop.Clear();
  test::TempDir dir;
  test::HostPeerProcess::Env env = variant.env;
  if (noMoves) env.emplace_back("QUENNIX_NO_MOVE_DETECTION", "1");
  const std::string hostLog = dir.path() + "/host.log";
  test::HostPeerProcess host(xvfb.name(), true, hostLog, env);
  if (!host.ok()) return std::fprintf(stderr, "scripted_work_bench: cannot start the host\n"), 1;
  test::SignaledViewer signaled(host, {});
  test::E2eTestViewer& viewer = *signaled.viewer;
  if (!viewer.WaitForChannels(20s) || !viewer.WaitForHello(10s)) {
    std::fprintf(stderr, "scripted_work_bench: no connection\n%s\n", host.LogTail().c_str());
    return 1;
  }
  std::fprintf(g_out, "%sscripted work on %dx%d, move detection %s, %.0f s per work (+%.0f s of latency probes)\n",
               variant.label, kWidth, kHeight, noMoves ? "off" : "on", seconds, seconds / 2);
  for (const Work& w : Works()) {
    if (!only.empty() && only != w.name) continue;
    w.setup(desktop);
    marker.Marker(kMarkerX, kMarkerY, false);
    const std::vector<uint8_t> screen = desktop.ReadScreen();
    if (!viewer.WaitForCanvas([&](const std::vector<uint8_t>& c, uint32_t, uint32_t) { return c == screen; }, 30s))
      std::fprintf(g_out, "%s: the canvas did not settle before the work\n", w.name);
    std::this_thread::sleep_for(1s);  // let the settled picture's acknowledgements go
    Driver driver(w, desktop);
    std::this_thread::sleep_for(500ms);
    const Figures a = Take(viewer, host, hostLog);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Figures b = Take(viewer, host, hostLog);
    const std::vector<double> latency = ProbeLatency(viewer, marker, seconds / 2);
    Report(variant.label, w, a, b, latency);
  }
  viewer.Close();
  host.Quit();
  signaled.Join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string only;
  bool noMoves = false, compare = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::clamp(std::atof(argv[++i]), 1.0, 60.0);
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    if (a == "--no-moves") noMoves = true;
    if (a == "--compare") compare = true;
  }
  // The viewer's log goes to Quennix.log; only the figures reach the console (or the file it is).
  quennix::demo::QuietConsole console(true);
  g_out = console.out();
  if (!compare) return Run(seconds, only, noMoves, Variant{"", {}});
  const Variant old{"old: ", {{"QUENNIX_POINTER_POLLING", "1"}}}, now{"new: ", {}};
  int rc = 0;
  for (const Work& w : Works()) {
    if (!only.empty() && only != w.name) continue;
    rc |= Run(seconds, w.name, noMoves, old);
    rc |= Run(seconds, w.name, noMoves, now);
  }
  return rc;
}
