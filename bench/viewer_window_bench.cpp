// The real remote-session window beside TigerVNC's viewer on the same scripted work. A host
// `quennix --auto-accept` shares a 1920 x 1080 Xvfb screen over loopback to a viewer `quennix
// --connect` on a second Xvfb screen; TigerVNC's x0vncserver shares the same screen to its own
// vncviewer there. Per viewer and work it prints the viewer process's CPU seconds per second and
// resident memory, presents per second (Quennix only, from its stats file), and the time from painting a
// small marker on the host's screen to the viewer's screen showing it (median and p95). CPU comes
// from /proc in clock ticks (10 ms), so light works read to about 0.002 s/s. Works: a
// character typed at 15/s, a terminal scrolling 40 rows/s, a window dragged 30 times/s, a moving
// picture (640 x 360 at 30/s), an idle desktop (a 16 x 16 square at 10/s) and a terminal flood (as
// many rows as the screen takes, at most 1000/s).
//
//   viewer_window_bench [--seconds N] [--runs N] [--only WORK] [--no-tigervnc] [--no-earlier]
//                       [--scaled] [--threads] [--viewer-env NAME=VALUE]...
//
// Each Quennix figure comes twice: the current presenting path, then the earlier one
// (QUENNIX_EARLIER_PRESENTING: a present per request, every frame drawn with OpenGL, whole-window
// redraws unless at 1:1), unless
// --no-earlier. --scaled shows the remote desktop in a 1600 x 900 window as well (Quennix only:
// TigerVNC's viewer does not scale). --runs repeats everything and prints medians at the end.
// --viewer-env adds a variable to the Quennix viewers' environment. --threads adds, per viewer and
// work, each thread name's CPU (ms/s, from schedstat) and wake-ups per second.
// Every load is bounded: each work runs N seconds (default 6) plus half of that for the probes.
// Servers and viewers listen on and connect to 127.0.0.1 only.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/quennix_process.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/x_tool.h"
#include "support/xvfb_display.h"
#include "thread_figures.h"
#include "work_driver.h"
// X11 last: its macros clash with the rest.
#include "support/scripted_desktop.h"

namespace {

using namespace quennix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kViewerScreenWidth = 2048, kViewerScreenHeight = 1200;
constexpr int kMarkerX = 1864, kMarkerY = 1024, kMarkerSize = 16;  // far from every work
constexpr const char* kDemoId = "123456789";
constexpr const char* kDemoPin = "246810";

std::vector<std::pair<std::string, std::string>> g_viewerEnv;
bool g_threads = false;

// A picture that moves: bands that slide a few pixels each step.
class MovingPicture {
 public:
  explicit MovingPicture(Display* display) : display_(display) {
    gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
    pixels_.resize(size_t(kW) * kH);
  }
  ~MovingPicture() { XFreeGC(display_, gc_); }
  void Step(int i) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t r = uint32_t(128 + 127 * std::sin((x + 6 * i) * 0.05));
        const uint32_t g = uint32_t(128 + 127 * std::sin((y + 3 * i) * 0.07));
        const uint32_t b = uint32_t(((x + y + 5 * i) / 24) % 2 * 160);
        pixels_[size_t(y) * kW + x] = (r << 16) | (g << 8) | b;
      }
    XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels_.data()), kW, kH, 32, kW * 4);
    XPutImage(display_, DefaultRootWindow(display_), gc_, image, 0, 0, 400, 200, kW, kH);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(display_, False);
  }

 private:
  static constexpr int kW = 640, kH = 360;
  Display* display_;
  GC gc_;
  std::vector<uint32_t> pixels_;
};

struct Work {
  const char* name;
  double rate;  // steps per second
  std::function<void(test::ScriptedDesktop&)> setup;
  std::function<void(test::ScriptedDesktop&, int)> step;
};

std::vector<Work> Works(std::shared_ptr<MovingPicture> moving) {
  auto terminal = [](test::ScriptedDesktop& d) {
    d.Clear();
    d.OpenTerminal(256, 128, 120, 48);  // 960 x 768
  };
  return {
      {"typing", 15, terminal, [](test::ScriptedDesktop& d, int) { d.TypeCharacter(); }},
      {"scrolling", 40, terminal, [](test::ScriptedDesktop& d, int) { d.ScrollTerminal(); }},
      {"dragging", 30,
       [](test::ScriptedDesktop& d) {
         d.Clear();
         d.OpenWindow(200, 150, 800, 600);
       },
       [](test::ScriptedDesktop& d, int i) { d.DragWindowStep(i); }},
      {"motion", 30, [](test::ScriptedDesktop& d) { d.Clear(); },
       [moving](test::ScriptedDesktop&, int i) { moving->Step(i); }},
      {"idle", 10, [](test::ScriptedDesktop& d) { d.Clear(); },
       [](test::ScriptedDesktop& d, int i) { d.Marker(960, 540, i % 2 != 0, 16); }},
      {"flood", 1000, terminal, [](test::ScriptedDesktop& d, int) { d.ScrollTerminal(); }},
  };
}


double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double RssMb(pid_t pid, const char* key = "VmRSS:") {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  return 0;
}

// The viewer's presents per second over the stats lines written after `from` bytes.
double MeanFps(const std::string& statsPath, size_t from, size_t* end) {
  std::ifstream f(statsPath);
  f.seekg(std::streamoff(from));
  double sum = 0;
  int n = 0;
  for (std::string line; std::getline(f, line);) {
    const size_t viewer = line.find("\"viewer\":{");
    const size_t fps = viewer == std::string::npos ? viewer : line.find("\"fps\":", viewer);
    if (fps == std::string::npos) continue;
    sum += std::atof(line.c_str() + fps + 6);
    ++n;
  }
  std::ifstream size(statsPath, std::ios::ate);
  *end = size ? size_t(size.tellg()) : from;
  return n == 0 ? 0 : sum / n;
}

size_t FileSize(const std::string& path) {
  std::ifstream f(path, std::ios::ate);
  return f ? size_t(f.tellg()) : 0;
}


bool SameColour(uint32_t argb, uint32_t rgb) { return (argb & 0xFFFFFF) == rgb; }

// Reads single pixels of the viewer's screen as fast as the server answers.
class ScreenProbe {
 public:
  explicit ScreenProbe(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
  ~ScreenProbe() {
    if (x_) XCloseDisplay(x_);
  }
  bool ok() const { return x_ != nullptr; }
  uint32_t Pixel(int x, int y) {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const uint32_t v = uint32_t(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return v;
  }
  // The centre of the pixels of this colour on the screen; false when there are none.
  bool Find(uint32_t rgb, int* cx, int* cy) {
    const int w = DisplayWidth(x_, DefaultScreen(x_)), h = DisplayHeight(x_, DefaultScreen(x_));
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (SameColour(uint32_t(XGetPixel(image, x, y)), rgb)) sx += x, sy += y, ++n;
    XDestroyImage(image);
    if (n == 0) return false;
    *cx = int(sx / n);
    *cy = int(sy / n);
    return true;
  }

 private:
  Display* x_;
};

// One viewer showing the host's screen: where its picture of the marker is, and its process.
struct Shown {
  pid_t pid = -1;
  int markerX = 0, markerY = 0;
  std::string statsPath;  // Quennix only
};

bool LocateMarker(test::ScriptedDesktop& marker, ScreenProbe& probe, Shown* shown) {
  const auto deadline = Clock::now() + 20s;
  for (bool on = true; Clock::now() < deadline; on = !on) {
    marker.Marker(kMarkerX, kMarkerY, on, kMarkerSize);
    const auto until = Clock::now() + 2s;
    while (Clock::now() < until) {
      if (probe.Find(test::ScriptedDesktop::MarkerColour(on), &shown->markerX, &shown->markerY)) return true;
      std::this_thread::sleep_for(100ms);
    }
  }
  return false;
}

std::vector<double> ProbeLatency(test::ScriptedDesktop& marker, ScreenProbe& probe, const Shown& shown,
                                 double seconds) {
  std::vector<double> samples;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  bool on = SameColour(probe.Pixel(shown.markerX, shown.markerY), test::ScriptedDesktop::MarkerColour(true));
  while (Clock::now() < end) {
    on = !on;
    const uint32_t rgb = test::ScriptedDesktop::MarkerColour(on);
    marker.Marker(kMarkerX, kMarkerY, on, kMarkerSize);
    const auto painted = Clock::now();
    const auto bound = painted + 2s;
    while (Clock::now() < bound && !SameColour(probe.Pixel(shown.markerX, shown.markerY), rgb)) {
    }
    if (Clock::now() < bound)
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - painted).count());
    std::this_thread::sleep_for(120ms);
  }
  return samples;
}

struct Figures {
  double cpu = 0, rss = 0, peakRss = 0, fps = 0, p50 = 0, p95 = 0;
  size_t samples = 0;
};

using Results = std::map<std::string, std::vector<Figures>>;  // "viewer / work" -> one per run

void RunWorks(const std::string& label, const std::vector<Work>& works, const std::string& only,
              test::ScriptedDesktop& desktop, test::ScriptedDesktop& marker, ScreenProbe& probe, Shown& shown,
              double seconds, Results& results) {
  for (const Work& w : works) {
    if (!only.empty() && only != w.name) continue;
    w.setup(desktop);
    marker.Marker(kMarkerX, kMarkerY, false, kMarkerSize);
    std::this_thread::sleep_for(1500ms);  // the viewers settle on the new picture
    Figures f;
    std::string threadLine;
    {
      bench::WorkDriver driver(w.rate, [&](int i) { w.step(desktop, i); });
      std::this_thread::sleep_for(500ms);
      size_t statsEnd = 0;
      const size_t statsFrom = shown.statsPath.empty() ? 0 : FileSize(shown.statsPath);
      const double cpu0 = CpuSeconds(shown.pid);
      const bench::ThreadSamples threads0 = g_threads ? bench::SnapshotThreads(shown.pid) : bench::ThreadSamples{};
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      f.cpu = (CpuSeconds(shown.pid) - cpu0) / s;
      if (g_threads) threadLine = bench::ThreadLine(threads0, bench::SnapshotThreads(shown.pid), s);
      f.rss = RssMb(shown.pid);
      f.peakRss = RssMb(shown.pid, "VmHWM:");
      if (!shown.statsPath.empty()) f.fps = MeanFps(shown.statsPath, statsFrom, &statsEnd);
      const std::vector<double> latency = ProbeLatency(marker, probe, shown, seconds / 2);
      f.p50 = bench::Percentile(latency, 0.5);
      f.p95 = bench::Percentile(latency, 0.95);
      f.samples = latency.size();
    }
    const std::string presents = shown.statsPath.empty() ? "-" : std::to_string(int(std::lround(f.fps)));
    std::printf("%-24s %-9s viewer CPU %.3f s/s (%.1f %%), RSS %.0f MB (peak %.0f MB), presents %s/s, "
                "marker on the viewer's screen median %.2f ms, p95 %.2f ms (%zu samples)\n",
                label.c_str(), w.name, f.cpu, f.cpu * 100, f.rss, f.peakRss, presents.c_str(), f.p50, f.p95, f.samples);
    if (g_threads) std::printf("%-24s %-9s threads: %s\n", label.c_str(), w.name, threadLine.c_str());
    std::fflush(stdout);
    results[label + "|" + w.name].push_back(f);
  }
}

struct Stage {
  test::XvfbDisplay host{kWidth, kHeight};
  test::XvfbDisplay viewer{kViewerScreenWidth, kViewerScreenHeight};
};

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

int RunQuennix(Stage& stage, const std::string& label, bool earlier, bool scaled, const std::vector<Work>& works,
               const std::string& only, double seconds, Results& results) {
  test::LocalSignalingServer server({"--demo-id", kDemoId, "--demo-pin", kDemoPin});
  if (!server.started()) return std::fprintf(stderr, "viewer_window_bench: no signaling server\n"), 1;
  test::QuennixProcess host({stage.host.name(), server.WebSocketUrl(), {"--auto-accept"}, {}});
  if (!host.WaitForOutput("Host status (0): Ready for incoming connections"))
    return std::fprintf(stderr, "viewer_window_bench: the host did not register\n%s\n", host.Output().c_str()), 1;
  std::vector<std::pair<std::string, std::string>> env = g_viewerEnv;
  env.emplace_back("QUENNIX_STATS", "1");
  if (earlier) env.emplace_back("QUENNIX_EARLIER_PRESENTING", "1");
  test::QuennixProcess viewer({stage.viewer.name(), server.WebSocketUrl(), {"--connect", kDemoId, kDemoPin}, env});
  if (!viewer.WaitForOutput("Viewer: first picture"))
    return std::fprintf(stderr, "viewer_window_bench: no picture\n%s\n", viewer.Output().c_str()), 1;
  const std::string window = FirstLine(test::RunXToolUntilOutput(
      stage.viewer.name(), {"xdotool", "search", "--onlyvisible", "--name", "Quennix Remote Session"}));
  if (window.empty()) return std::fprintf(stderr, "viewer_window_bench: no remote-session window\n"), 1;
  if (scaled) test::RunXTool(stage.viewer.name(), {"xdotool", "windowsize", window, "1600", "900"});
  // The pointer rests far from the works and the marker.
  test::RunXTool(stage.host.name(), {"xdotool", "mousemove", "1900", "10"});
  test::ScriptedDesktop desktop(stage.host.name()), marker(stage.host.name());
  ScreenProbe probe(stage.viewer.name());
  Shown shown;
  shown.pid = viewer.pid();
  shown.statsPath = std::string(QUENNIX_APP_DIR) + "/stats_app_" + std::to_string(viewer.pid()) + ".jsonl";
  desktop.Clear();
  if (!LocateMarker(marker, probe, &shown)) return std::fprintf(stderr, "viewer_window_bench: no marker seen\n"), 1;
  RunWorks(label, works, only, desktop, marker, probe, shown, seconds, results);
  viewer.Terminate();
  host.Terminate();
  std::remove(shown.statsPath.c_str());
  return 0;
}

int RunTigerVnc(Stage& stage, const std::vector<Work>& works, const std::string& only, double seconds,
                Results& results) {
  const int port = test::FreeLoopbackPort();
  test::QuennixProcess server({stage.host.name(),
                               "",
                               {"-display", stage.host.name(), "-rfbport", std::to_string(port), "-localhost", "yes",
                                "-SecurityTypes", "None"},
                               {}},
                              "x0vncserver");
  std::this_thread::sleep_for(1s);
  test::QuennixProcess viewer({stage.viewer.name(),
                               "",
                               {"-SecurityTypes", "None", "127.0.0.1::" + std::to_string(port)},
                               {}},
                              "vncviewer");
  test::ScriptedDesktop desktop(stage.host.name()), marker(stage.host.name());
  test::RunXTool(stage.host.name(), {"xdotool", "mousemove", "1900", "10"});
  ScreenProbe probe(stage.viewer.name());
  Shown shown;
  shown.pid = viewer.pid();
  desktop.Clear();
  if (!LocateMarker(marker, probe, &shown)) {
    std::fprintf(stderr, "viewer_window_bench: TigerVNC shows no marker\n%s\n%s\n", server.Output().c_str(),
                 viewer.Output().c_str());
    return 1;
  }
  RunWorks("tigervnc vncviewer", works, only, desktop, marker, probe, shown, seconds, results);
  viewer.Terminate();
  server.Terminate();
  return 0;
}

Figures Median(std::vector<Figures> runs) {
  auto pick = [&](double Figures::*m) {
    std::vector<double> v;
    for (const Figures& f : runs) v.push_back(f.*m);
    return bench::Percentile(v, 0.5);
  };
  Figures f;
  f.cpu = pick(&Figures::cpu);
  f.rss = pick(&Figures::rss);
  f.peakRss = pick(&Figures::peakRss);
  f.fps = pick(&Figures::fps);
  f.p50 = pick(&Figures::p50);
  f.p95 = pick(&Figures::p95);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 6;
  int runs = 1;
  std::string only;
  bool tiger = true, earlier = true, scaled = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::clamp(std::atof(argv[++i]), 1.0, 60.0);
    if (a == "--runs" && i + 1 < argc) runs = std::clamp(std::atoi(argv[++i]), 1, 5);
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    if (a == "--no-tigervnc") tiger = false;
    if (a == "--no-earlier") earlier = false;
    if (a == "--scaled") scaled = true;
    if (a == "--threads") g_threads = true;
    if (a == "--viewer-env" && i + 1 < argc) {
      const std::string kv = argv[++i];
      g_viewerEnv.emplace_back(kv.substr(0, kv.find('=')), kv.find('=') == std::string::npos ? "" : kv.substr(kv.find('=') + 1));
    }
  }
  Stage stage;
  if (!stage.host.ok() || !stage.viewer.ok()) return std::fprintf(stderr, "viewer_window_bench: no Xvfb\n"), 1;
  test::ScriptedDesktop host(stage.host.name());
  auto moving = std::make_shared<MovingPicture>(host.display());
  const std::vector<Work> works = Works(moving);
  std::printf("remote desktop %dx%d on loopback, viewers on a %dx%d screen, %.0f s per work (+%.0f s of probes)\n",
              kWidth, kHeight, kViewerScreenWidth, kViewerScreenHeight, seconds, seconds / 2);
  Results results;
  int rc = 0;
  for (int run = 0; run < runs; ++run) {
    rc |= RunQuennix(stage, "quennix 1:1", false, false, works, only, seconds, results);
    if (earlier) rc |= RunQuennix(stage, "quennix 1:1 earlier", true, false, works, only, seconds, results);
    if (scaled) {
      rc |= RunQuennix(stage, "quennix 1600x900", false, true, works, only, seconds, results);
      if (earlier) rc |= RunQuennix(stage, "quennix 1600x900 earlier", true, true, works, only, seconds, results);
    }
    if (tiger) rc |= RunTigerVnc(stage, works, only, seconds, results);
  }
  if (runs > 1) {
    std::printf("medians of %d runs:\n", runs);
    for (const auto& [key, figures] : results) {
      const Figures f = Median(figures);
      const bool quennix = key.rfind("quennix", 0) == 0;
      std::printf("%-40s viewer CPU %.3f s/s, RSS %.0f MB (peak %.0f), presents %s/s, marker median %.2f ms, "
                  "p95 %.2f ms\n",
                  key.c_str(), f.cpu, f.rss, f.peakRss, quennix ? std::to_string(int(std::lround(f.fps))).c_str() : "-",
                  f.p50, f.p95);
    }
  }
  return rc;
}
