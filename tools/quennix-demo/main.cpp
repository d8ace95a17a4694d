// quennix-demo: the whole system on one machine without the application window. It starts the
// local signaling server and a virtual display, runs a host on that display and a viewer that
// joins it by ID and PIN, moves something on the host's screen and prints what the viewer sees:
// glass-to-glass latency and bandwidth, once a second, until Ctrl+C.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/stats/session_stats.h"
#include "demo_link.h"
#include "local_services.h"
#include "quiet_console.h"
#include "rtc/configuration.h"
#include "x_painter.h"

namespace {

using namespace quennix;
using namespace quennix::demo;

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

struct Options {
  int width = 1280;
  int height = 720;
  int seconds = 0;  // 0: until Ctrl+C
  bool animate = true;
  bool verbose = false;  // the log on the console too
  bool help = false;
  std::string script = std::string(QUENNIX_DEMO_SOURCE_DIR) + "/tools/signaling-server/signaling_server.py";
};

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: quennix-demo [--width N] [--height N] [--seconds N] [--no-animate] [--verbose]\n"
               "                    [--signaling-server FILE] [--help]\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--width" && hasValue) {
      o.width = std::atoi(argv[++i]);
    } else if (a == "--height" && hasValue) {
      o.height = std::atoi(argv[++i]);
    } else if (a == "--seconds" && hasValue) {
      o.seconds = std::atoi(argv[++i]);
    } else if (a == "--signaling-server" && hasValue) {
      o.script = argv[++i];
    } else if (a == "--no-animate") {
      o.animate = false;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else {
      return false;
    }
  }
  return o.width >= 64 && o.width <= 8192 && o.height >= 64 && o.height <= 8192 && o.seconds >= 0;
}

// Something for the viewer to follow: a square that bounces across the screen, and now and then
// a change of the whole background.
class Animation {
 public:
  explicit Animation(XPainter& painter) : p_(painter) {}
  void Step(uint64_t tick) {
    if (tick % 50 == 0) {
      background_ = kBackgrounds[(tick / 50) % 3];
      p_.Fill(0, 0, p_.width(), p_.height(), background_);
    } else {
      p_.Fill(x_, y_, kSide, kSide, background_);
    }
    x_ += dx_;
    y_ += dy_;
    if (x_ <= 0 || x_ + kSide >= static_cast<int>(p_.width())) dx_ = -dx_;
    if (y_ <= 0 || y_ + kSide >= static_cast<int>(p_.height())) dy_ = -dy_;
    p_.Fill(x_, y_, kSide, kSide, 0xF0A020);
  }

 private:
  static constexpr int kSide = 48;
  static constexpr uint32_t kBackgrounds[3] = {0x204060, 0x306030, 0x503050};
  XPainter& p_;
  uint32_t background_ = kBackgrounds[0];
  int x_ = 10, y_ = 10, dx_ = 17, dy_ = 11;
};

void PrintSecond(FILE* out, const DemoLink& link) {
  SessionStats& stats = SessionStats::Instance();
  const StatsSummary s = stats.GetSummary();
  const LatencyStats l = link.latency();
  std::fprintf(out, "latency %.1f ms (avg %.1f, min %.1f, max %.1f, p50 %.0f, p95 %.0f) | rtt %.2f ms | "
              "host sends %.0f kbit/s, viewer receives %.0f kbit/s | viewer %.0f fps\n",
              l.latencyMs, l.avgMs, l.minMs > 9998 ? 0.0 : l.minMs, l.maxMs, s.g2gP50Ms, s.g2gP95Ms, l.rttMs,
              s.sentKbps, s.receivedKbps, s.fps);
  std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage(stderr);
    return 2;
  }
  if (options.help) {
    Usage(stdout);
    return 0;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // Everything stays on this machine: ICE only on the loopback address, and the one STUN server
  // the signaling server names is a local address as well.
  rtc::SetDefaultBindAddresses({"127.0.0.1"});
  QuietConsole console(!options.verbose);
  FILE* out = console.out();
  VirtualDisplay display;
  if (!display.Start(options.width, options.height)) {
    std::fprintf(stderr, "quennix-demo: cannot start Xvfb (is it installed? scripts/install-deps)\n");
    return 1;
  }
  LocalSignalingServer server;
  if (!server.Start(options.script, R"([{"urls":"stun:127.0.0.1:3478"}])")) {
    std::fprintf(stderr, "quennix-demo: cannot start the signaling server %s\n", options.script.c_str());
    display.Stop();
    return 1;
  }
  std::fprintf(out, "Virtual display %s (%dx%d, Xvfb pid %d), signaling server %s (pid %d)\n", display.name().c_str(),
              options.width, options.height, static_cast<int>(display.pid()), server.url().c_str(),
              static_cast<int>(server.pid()));
  auto painterOwner = std::make_unique<XPainter>(display.name());
  XPainter& painter = *painterOwner;
  painter.Fill(0, 0, painter.width(), painter.height(), 0x204060);
  SessionStats::Instance().Start("demo");

  int rc = 0;
  {
    DemoLink link({server.url(), display.name(), {}});
    if (!link.Start()) {
      std::fprintf(stderr, "quennix-demo: %s\n", link.error().c_str());
      rc = 1;
    } else {
      std::fprintf(out, "Streaming: host %s, viewer joined and accepted. Ctrl+C stops; the full log is in Quennix.log.\n", link.nolvetId().c_str());
      Animation animation(painter);
      uint64_t tick = 0;
      const auto start = std::chrono::steady_clock::now();
      auto nextPrint = start + std::chrono::seconds(1);
      while (!g_stop && link.error().empty()) {
        if (options.animate) animation.Step(tick);
        ++tick;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextPrint) {
          PrintSecond(out, link);
          nextPrint += std::chrono::seconds(1);
        }
        if (options.seconds > 0 && now - start >= std::chrono::seconds(options.seconds)) break;
      }
      if (!link.error().empty()) {
        std::fprintf(stderr, "quennix-demo: %s\n", link.error().c_str());
        rc = 1;
      }
    }
    std::fprintf(out, "Stopping: viewer, host, signaling server (pid %d), Xvfb (pid %d).\n",
                static_cast<int>(server.pid()), static_cast<int>(display.pid()));
    link.Stop();
  }
  SessionStats::Instance().Stop();
  painterOwner.reset();  // before its X server goes
  server.Stop();
  display.Stop();
  return rc;
}
