// Scripted desktop work on a 1920 x 1080 Xvfb screen, streamed over loopback WebRTC by a host in
// its own process (the two-process tests' helper) to a viewer in this one: a terminal-like region
// scrolling one text row at a time at 40 rows/s, a window-sized block moved 30 times/s over a plain
// background, single characters typed at 15/s, and an idle desktop whose only change is a 16 x 16
// square at 10 changes/s. Per work it prints the bytes per second by message kind, the host
// process's CPU seconds per second, the wake-ups per second of the host's capture, network,
// callback and input threads, and, while the work goes on, the time from painting a small marker
// to the viewer's canvas showing it (median and p95), and what the host's move search cost (from
// the totals its log gives once a second). After the idle work it times Pings on "input" answered
// by the host (the input round trip at rest).
//
//   scripted_work_bench [--seconds N] [--only NAME] [--no-moves] [--compare] [--compare-pointer]
//                       [--motion-loss] [--slow-link] [--vnc]
//
// --no-moves runs the host without move detection, for comparison. --compare runs every work twice
// in turn, each on a fresh host: first on the earlier paths (usrsctp's timers every 10 ms with its
// own 200 ms delayed SACK, the capture thread polling a quiet desktop every 16 ms, "input" through
// the connection's callback thread: QUENNIX_SCTP_FIXED_TICK, QUENNIX_SCTP_DELAYED_SACK_MS=200,
// QUENNIX_CAPTURE_IDLE_POLL, QUENNIX_INPUT_CALLBACK_THREAD), then on the current ones, the two lines
// side by side. --compare-pointer does the same with the pointer asked for on every wake
// (QUENNIX_POINTER_POLLING) as the earlier path. Every load is bounded: each work runs N seconds
// (default 10) plus half of that for the latency probes.
//
// --vnc then runs every work once more on a fresh screen served by TigerVNC's x0vncserver (Debian's
// tigervnc-scraping-server, its X0tigervnc bound to 127.0.0.1) to a minimal viewer that keeps asking for updates,
// and prints its CPU beside the host's from the same run (the yardstick).
//
// --motion-loss and --slow-link run motion instead: a 640 x 360 region of camera-like content at
// 30 frames per second for up to 6 s, then still. Per case they print the bytes per second on
// "video", the longest time the viewer's picture stood still, the marker latency during the
// motion and the time until the canvas is exact after it. --motion-loss: on loopback with 0, 5
// and 20 % of the "video" messages dropped by the viewer, on the earlier loss bound
// (QUENNIX_LOSS_CUT_ALWAYS) beside the current one. --slow-link: through a relay that shapes the
// link to 8 Mbit/s with a 20 ms round trip and loses 0, 5 or 20 % of the host's data records,
// with the video layer on and off.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/wire/message_type.h"
#include "host/host_e2e_peer_process.h"
#include "quiet_console.h"
#include "motion_pattern.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"
#include "child_process.h"
#include "lossy_udp_relay.h"
#include "rfb_watcher.h"
// X11 last: its macros clash with the rest.
#include "platform/x_test_painter.h"
#include "support/scripted_desktop.h"

namespace {

using namespace quennix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kMarkerX = 1864, kMarkerY = 1024;  // far from every work

FILE* g_out = stdout;
std::vector<std::pair<std::string, double>> g_hostCpu;  // the host's CPU seconds per second, per work and run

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

// CPU seconds of a process's live threads of one name (all of them for an empty name), from the
// scheduler's nanosecond totals (finer than the clock ticks of /proc/PID/stat, which a cheap idle
// process stays below for seconds).
double ThreadCpuSeconds(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  uint64_t ns = 0;
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
    if (!name.empty()) {
      std::ifstream comm(it->path() / "comm");
      std::string threadName;
      std::getline(comm, threadName);
      if (threadName != name) continue;
    }
    std::ifstream f(it->path() / "schedstat");
    unsigned long long onCpu = 0;
    if (f >> onCpu) ns += onCpu;
  }
  return double(ns) / 1e9;
}

// The host's threads whose wake-ups are counted (their kernel names).
const char* const kThreads[] = {"host-capture", "rtc-event", "rtc-callbacks", "host-input"};
constexpr size_t kThreadCount = sizeof kThreads / sizeof kThreads[0];

struct Figures {
  test::E2eTestViewer::ByteCounts bytes;
  double cpu = 0;
  Clock::time_point at;
  MoveSearch moves;
  uint64_t wakeups[kThreadCount] = {};
  double threadCpu[kThreadCount] = {};
};

Figures Take(const test::E2eTestViewer& viewer, const test::HostPeerProcess& host, const std::string& hostLog) {
  Figures f{viewer.Counts(), ThreadCpuSeconds(host.pid(), ""), Clock::now(), MoveSearchTotals(hostLog)};
  for (size_t i = 0; i < kThreadCount; ++i) {
    f.wakeups[i] = host.ThreadWakeups(kThreads[i]);
    f.threadCpu[i] = ThreadCpuSeconds(host.pid(), kThreads[i]);
  }
  return f;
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
  g_hostCpu.emplace_back(std::string(label) + w.name, cpu);
  std::fprintf(g_out,
               "%s%-9s %.1f s at %.0f/s: host to viewer %.0f B/s (cells %.0f, frame headers %.0f, parity %.0f, "
               "cursor %.0f, pongs %.0f, other %.0f); viewer to host %.0f B/s (feedback %.0f, pings %.0f); "
               "host CPU %.5f s/s; marker latency median %.2f ms, p95 %.2f ms (%zu samples); "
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
  std::string wakes = std::string(label) + "          host wake-ups per second:";
  for (size_t i = 0; i < kThreadCount; ++i) {
    char text[96];
    std::snprintf(text, sizeof text, " %s %.0f (%.2f ms CPU/s)", kThreads[i], double(b.wakeups[i] - a.wakeups[i]) / s,
                  (b.threadCpu[i] - a.threadCpu[i]) * 1000.0 / s);
    wakes += text;
  }
  std::fprintf(g_out, "%s\n", wakes.c_str());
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
    if (std::string(w.name) == "idle") {
      const std::vector<double> rtt = viewer.PingRoundTrips(300, 5ms);
      std::fprintf(g_out, "%sinput round trip at rest (Ping to Pong on \"input\"): median %.3f ms, p95 %.3f ms (%zu)\n",
                   variant.label, Percentile(rtt, 0.5), Percentile(rtt, 0.95), rtt.size());
    }
  }
  viewer.Close();
  host.Quit();
  signaled.Join();
  return 0;
}

// The yardstick: the same work on a fresh screen scraped by TigerVNC's x0vncserver (bound to
// 127.0.0.1, no security) for a viewer that asks for every change; its CPU beside the host's.
void RunVnc(double seconds, const std::string& only) {
  for (const Work& w : Works()) {
    if (!only.empty() && only != w.name) continue;
    test::XvfbDisplay xvfb(kWidth, kHeight);
    test::ScriptedDesktop desktop(xvfb.name());
    if (!xvfb.ok() || !desktop.ok()) return void(std::fprintf(g_out, "vnc: no display\n"));
    desktop.Clear();
    w.setup(desktop);
    const uint16_t port = static_cast<uint16_t>(test::FreeLoopbackPort(false));
    // The server itself: x0vncserver is a wrapper that would leave it running as a grandchild.
    rtc::test::ChildProcess server({"/usr/bin/X0tigervnc", "-display", xvfb.name(), "-rfbport=" + std::to_string(port),
                                    "-localhost=1", "-SecurityTypes=None"});
    bench::RfbWatcher viewer(port);
    if (!server.Running() || !viewer.ok()) {
      std::fprintf(g_out, "vnc: x0vncserver did not serve (is tigervnc-scraping-server installed?)\n");
      return;
    }
    std::this_thread::sleep_for(2s);  // the first picture
    Driver driver(w, desktop);
    std::this_thread::sleep_for(500ms);
    const double cpu0 = ThreadCpuSeconds(server.Pid(), "");
    const uint64_t bytes0 = viewer.Bytes(), updates0 = viewer.Updates();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = (ThreadCpuSeconds(server.Pid(), "") - cpu0) / s;
    std::string beside;
    for (const auto& [name, hostCpu] : g_hostCpu) {
      if (name.size() >= std::strlen(w.name) && name.compare(name.size() - std::strlen(w.name), std::string::npos, w.name) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "; %s %.2fx of it", name.c_str(), cpu > 0 ? hostCpu / cpu : 0.0);
        beside += text;
      }
    }
    std::fprintf(g_out, "vnc: %-9s %.1f s: x0vncserver CPU %.5f s/s, %.0f B/s in %.0f updates/s%s\n", w.name, s, cpu,
                 double(viewer.Bytes() - bytes0) / s, double(viewer.Updates() - updates0) / s, beside.c_str());
  }
}

// Motion: a 640 x 360 region of camera-like content changing at 30 frames per second, then still.
struct MotionCase {
  std::string label;
  bool video = true;         // the video layer (software encoder) or cells alone
  double viewerLoss = 0;     // share of "video" messages the viewer drops before its core sees them
  bool shaped = false;       // the link through the shaping relay
  int linkLossPercent = 0;   // data records lost on the shaped link, host to viewer
  test::HostPeerProcess::Env env;
};

void RunMotion(const MotionCase& c, double seconds) {
  test::XvfbDisplay xvfb(kWidth, kHeight);
  if (!xvfb.ok()) return void(std::fprintf(g_out, "%s: no Xvfb\n", c.label.c_str()));
  test::XTestPainter painter(xvfb.name());
  test::ScriptedDesktop marker(xvfb.name());
  if (!painter.ok() || !marker.ok()) return void(std::fprintf(g_out, "%s: no display\n", c.label.c_str()));
  painter.Fill(0, 0, kWidth, kHeight, 0x203040);
  painter.Fill(100, 700, 900, 200, 0xE0E0E0);
  marker.Marker(kMarkerX, kMarkerY, false);
  test::TempDir dir;
  test::HostPeerProcess::Env env = c.env;
  env.emplace_back(c.video ? "QUENNIX_SOFTWARE_VIDEO" : "QUENNIX_NO_VIDEO_LAYER", "1");
  test::HostPeerProcess host(xvfb.name(), true, dir.path() + "/host.log", env);
  rtc::test::LossyUdpRelay relay;
  // 8 Mbit/s, 20 ms round trip, a queue of 100 ms.
  if (c.shaped) relay.Shape(8e6, std::chrono::microseconds(10000), 100000);
  test::E2eTestViewer::Options options;
  options.video = true;
  options.videoLoss = c.viewerLoss;
  options.seed = 11;
  test::SignaledViewer::EditCandidate edit;
  if (c.shaped) edit = [&relay](const std::string& cand, bool fromHost) { return relay.Rewrite(cand, fromHost); };
  test::SignaledViewer signaled(host, options, edit);
  test::E2eTestViewer& viewer = *signaled.viewer;
  auto screenIs = [&](const std::vector<uint8_t>& screen) {
    return [&screen](const std::vector<uint8_t>& canvas, uint32_t w, uint32_t h) {
      return w == uint32_t(kWidth) && h == uint32_t(kHeight) && canvas == screen;
    };
  };
  if (!host.ok() || !viewer.WaitForChannels(20s) || !viewer.WaitForHello(10s) ||
      !viewer.WaitForCanvas(screenIs(marker.ReadScreen()), 60s)) {
    std::fprintf(g_out, "%s: the session did not start or settle\n", c.label.c_str());
    viewer.Close();
    host.Quit();
    signaled.Join();
    return;
  }
  relay.SetDropPercent(c.linkLossPercent);
  std::atomic<bool> stop{false};
  std::thread motion([&] {
    auto next = Clock::now();
    for (int frame = 0; !stop.load(); ++frame) {
      painter.PutPattern(333, 211, 640, 360, [frame](int x, int y) { return bench::MotionPixel(x, y, frame); });
      next += 33333us;
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(1s);
  const uint64_t bytes0 = viewer.VideoBytesSeen();
  const uint64_t from = NowMicros();
  const auto start = Clock::now();
  const std::vector<double> latency = ProbeLatency(viewer, marker, seconds);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  const double bytes = double(viewer.VideoBytesSeen() - bytes0) / s;
  const double freezeMs = double(viewer.LongestGapUs(from, NowMicros())) / 1000.0;
  stop = true;
  motion.join();
  const std::vector<uint8_t> still = marker.ReadScreen();
  const auto stopped = Clock::now();
  const bool exact = viewer.WaitForCanvas(screenIs(still), 60s);
  const double exactS = std::chrono::duration<double>(Clock::now() - stopped).count();
  char exactText[64];
  std::snprintf(exactText, sizeof exactText, exact ? "%.2f s" : "not within %.0f s", exactS);
  std::fprintf(g_out,
               "%-44s video channel %.0f B/s; longest freeze %.0f ms; marker latency median %.1f ms, p95 %.1f ms "
               "(%zu); canvas exact %s after the motion stopped\n",
               c.label.c_str(), bytes, freezeMs, Percentile(latency, 0.5), Percentile(latency, 0.95), latency.size(),
               exactText);
  viewer.Close();
  host.Quit();
  signaled.Join();
}

// Motion with loss: on loopback with "video" messages dropped by the viewer (the earlier loss
// bound, QUENNIX_LOSS_CUT_ALWAYS, beside the current one), then over the shaped link with its
// own loss, video layer on and off.
void MotionWorks(double seconds, bool slowLink) {
  std::vector<MotionCase> cases;
  if (!slowLink) {
    for (double loss : {0.0, 0.05, 0.2}) {
      const std::string pct = std::to_string(int(loss * 100 + 0.5)) + " % of video dropped";
      cases.push_back({"old: motion, video layer, " + pct, true, loss, false, 0, {{"QUENNIX_LOSS_CUT_ALWAYS", "1"}}});
      cases.push_back({"new: motion, video layer, " + pct, true, loss, false, 0, {}});
    }
  } else {
    for (int loss : {0, 5, 20}) {
      for (bool video : {true, false}) {
        cases.push_back({"8 Mbit/s 20 ms, " + std::to_string(loss) + " % lost, " + (video ? "video layer" : "cells only"),
                         video, 0, true, loss, {}});
      }
    }
  }
  for (const MotionCase& c : cases) RunMotion(c, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string only;
  bool noMoves = false, compare = false, comparePointer = false, motionLoss = false, slowLink = false, vnc = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::clamp(std::atof(argv[++i]), 1.0, 60.0);
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    if (a == "--no-moves") noMoves = true;
    if (a == "--compare") compare = true;
    if (a == "--compare-pointer") comparePointer = true;
    if (a == "--motion-loss") motionLoss = true;
    if (a == "--slow-link") slowLink = true;
    if (a == "--vnc") vnc = true;
  }
  // The viewer's log goes to Quennix.log; only the figures reach the console (or the file it is).
  quennix::demo::QuietConsole console(true);
  g_out = console.out();
  if (motionLoss || slowLink) {
    if (motionLoss) MotionWorks(std::min(seconds, 6.0), false);
    if (slowLink) MotionWorks(std::min(seconds, 6.0), true);
    return 0;
  }
  if (!compare && !comparePointer) {
    const int rc = Run(seconds, only, noMoves, Variant{"", {}});
    if (vnc) RunVnc(seconds, only);
    return rc;
  }
  const Variant earlierPaths{"old: ",
                             {{"QUENNIX_SCTP_FIXED_TICK", "1"},
                              {"QUENNIX_SCTP_DELAYED_SACK_MS", "200"},
                              {"QUENNIX_CAPTURE_IDLE_POLL", "1"},
                              {"QUENNIX_INPUT_CALLBACK_THREAD", "1"}}};
  const Variant pointerPolling{"old: ", {{"QUENNIX_POINTER_POLLING", "1"}}};
  const Variant& old = compare ? earlierPaths : pointerPolling;
  const Variant now{"new: ", {}};
  int rc = 0;
  for (const Work& w : Works()) {
    if (!only.empty() && only != w.name) continue;
    rc |= Run(seconds, w.name, noMoves, old);
    rc |= Run(seconds, w.name, noMoves, now);
  }
  if (vnc) RunVnc(seconds, only);
  return rc;
}
