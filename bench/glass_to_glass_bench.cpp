// Glass-to-glass latency on loopback: the whole system (local signaling server, HostSession on an
// Xvfb display, ViewerSession with a canvas) and one change of the host's screen per iteration,
// either one cell or the whole screen of text-like content. Per change it records the latency the
// viewer's LatencyStats reports for the frame that completed the change, the time from the paint
// to the canvas showing it, and the bytes the host sent.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/stats/session_stats.h"
#include "demo_link.h"
#include "local_services.h"
#include "quiet_console.h"
#include "rtc/configuration.h"
#include "x_painter.h"

namespace {

using namespace quennix;
using namespace std::chrono_literals;

constexpr uint32_t kWidth = 1280, kHeight = 720, kCell = 64;

// Latency samples with the present they belong to.
struct Samples {
  std::mutex mutex;
  std::vector<std::pair<uint64_t, double>> byPresent;
};

class System {
 public:
  bool Start() {
    rtc::SetDefaultBindAddresses({"127.0.0.1"});
    if (!display_.Start(kWidth, kHeight)) return Fail("cannot start Xvfb");
    if (!server_.Start(std::string(QUENNIX_DEMO_SOURCE_DIR) + "/tools/signaling-server/signaling_server.py",
                       R"([{"urls":"stun:127.0.0.1:3478"}])")) {
      return Fail("cannot start the signaling server");
    }
    painter_ = std::make_unique<demo::XPainter>(display_.name());
    painter_->Fill(0, 0, kWidth, kHeight, 0xFFFFFF);
    link_ = std::make_unique<demo::DemoLink>(demo::DemoLinkOptions{server_.url(), display_.name(), {}});
    link_->onLatency = [this](const LatencyStats& l) {
      const uint64_t present = link_->canvas().Presents();
      std::lock_guard<std::mutex> lock(samples_.mutex);
      samples_.byPresent.emplace_back(present, l.latencyMs);
    };
    if (!link_->Start()) return Fail(link_->error());
    return true;
  }

  void Stop() {
    if (link_) link_->Stop();
    link_.reset();
    painter_.reset();
    server_.Stop();
    display_.Stop();
  }

  demo::XPainter& painter() { return *painter_; }
  const demo::DemoCanvas& canvas() const { return link_->canvas(); }

  // The latency reported for the given present, waiting briefly: it is reported just after it.
  double LatencyOf(uint64_t present) {
    const auto deadline = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(samples_.mutex);
        for (auto it = samples_.byPresent.rbegin(); it != samples_.byPresent.rend(); ++it) {
          if (it->first == present) return it->second;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    return -1;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& text) {
    error_ = text;
    return false;
  }

  demo::VirtualDisplay display_;
  demo::LocalSignalingServer server_;
  std::unique_ptr<demo::XPainter> painter_;
  std::unique_ptr<demo::DemoLink> link_;
  Samples samples_;
  std::string error_;
};

System* g_system = nullptr;
FILE* g_out = stdout;

// The benchmark library's table goes through the same FILE as the summary lines, so that both
// keep their order and neither overwrites the other when the output is a file.
class FileStreamBuf : public std::streambuf {
 public:
  explicit FileStreamBuf(FILE* file) : file_(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), file_));
  }
  int sync() override { return std::fflush(file_); }

 private:
  FILE* file_;
};

uint64_t HostBytesSent() {
  uint64_t sum = 0;
  for (const auto& slot : SessionStats::Instance().bytesSent) sum += slot.load();
  return sum;
}

// Text-like content: lines of dark "glyphs" of varying width on a light background, different
// for every seed so the host's cell cache cannot answer with references.
std::vector<uint8_t> TextLike(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t{w} * h * 4, 0xF4);
  const uint8_t ink = static_cast<uint8_t>(0x10 + seed % 0x40);
  for (uint32_t line = 2; line + 12 < h; line += 16) {
    uint32_t x = 2 + rng() % 6;
    while (x + 10 < w) {
      const uint32_t glyph = 3 + rng() % 6;
      for (uint32_t gy = 0; gy < 11; ++gy) {
        for (uint32_t gx = 0; gx < glyph; ++gx) {
          if (rng() % 3 == 0) continue;
          uint8_t* p = &px[(size_t{line + gy} * w + x + gx) * 4];
          p[0] = ink;
          p[1] = ink;
          p[2] = static_cast<uint8_t>(ink + 0x20);
        }
      }
      x += glyph + 1 + (rng() % 8 == 0 ? 6 : 0);
    }
  }
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

bool RegionEquals(const demo::DemoCanvas::Picture& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                  const std::vector<uint8_t>& expected) {
  if (p.width != kWidth || p.height != kHeight) return false;
  for (uint32_t row = 0; row < h; ++row) {
    const uint8_t* have = &p.bgra[(size_t{y + row} * kWidth + x) * 4];
    const uint8_t* want = &expected[size_t{row} * w * 4];
    for (uint32_t col = 0; col < w; ++col) {
      if (std::memcmp(have + col * 4, want + col * 4, 3) != 0) return false;
    }
  }
  return true;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// One change per iteration; the region is (x, y, w, h), new content every time.
void RunChanges(benchmark::State& state, bool fullScreen) {
  if (!g_system) {
    state.SkipWithError("the system did not start");
    return;
  }
  const uint32_t w = fullScreen ? kWidth : kCell, h = fullScreen ? kHeight : kCell;
  std::vector<double> reported, shown, bytes;
  uint32_t seed = fullScreen ? 100000 : 1;
  uint32_t timeouts = 0;
  for (auto _ : state) {
    // A different cell each time, aligned to the grid, so the change is exactly one cell.
    const uint32_t cells = (kWidth / kCell) * (kHeight / kCell);
    const uint32_t cell = fullScreen ? 0 : (seed * 7) % cells;
    const uint32_t x = fullScreen ? 0 : (cell % (kWidth / kCell)) * kCell;
    const uint32_t y = fullScreen ? 0 : (cell / (kWidth / kCell)) * kCell;
    const std::vector<uint8_t> content = TextLike(w, h, ++seed);
    const uint64_t bytesBefore = HostBytesSent();
    const auto painted = std::chrono::steady_clock::now();
    g_system->painter().Put(static_cast<int>(x), static_cast<int>(y), w, h, content.data());
    uint64_t present = 0;
    const bool ok = g_system->canvas().WaitForPresented(
        [&](const demo::DemoCanvas::Picture& p) {
          if (!RegionEquals(p, x, y, w, h, content)) return false;
          present = p.presents;
          return true;
        },
        5s);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - painted).count();
    state.SetIterationTime(ms / 1000.0);
    if (!ok) {
      ++timeouts;
      continue;
    }
    shown.push_back(ms);
    const double latency = g_system->LatencyOf(present);
    if (latency >= 0) reported.push_back(latency);
    // Let the change's last messages (and their acknowledgements) go before counting its bytes.
    std::this_thread::sleep_for(20ms);
    bytes.push_back(static_cast<double>(HostBytesSent() - bytesBefore));
  }
  state.counters["g2g_p50_ms"] = Percentile(reported, 0.5);
  state.counters["g2g_p95_ms"] = Percentile(reported, 0.95);
  state.counters["shown_p50_ms"] = Percentile(shown, 0.5);
  state.counters["shown_p95_ms"] = Percentile(shown, 0.95);
  state.counters["bytes_per_change"] = Percentile(bytes, 0.5);
  state.counters["samples"] = static_cast<double>(reported.size());
  state.counters["timeouts"] = timeouts;
  std::fprintf(g_out, "%s: %zu changes, LatencyStats median %.2f ms, p95 %.2f ms; paint to canvas median %.2f ms, "
              "p95 %.2f ms; host bytes per change median %.0f (p95 %.0f)\n",
              fullScreen ? "full screen" : "one cell", reported.size(), Percentile(reported, 0.5),
              Percentile(reported, 0.95), Percentile(shown, 0.5), Percentile(shown, 0.95), Percentile(bytes, 0.5),
              Percentile(bytes, 0.95));
}

void BM_GlassToGlassOneCell(benchmark::State& state) { RunChanges(state, false); }
void BM_GlassToGlassFullScreen(benchmark::State& state) { RunChanges(state, true); }

BENCHMARK(BM_GlassToGlassOneCell)->Iterations(120)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlassToGlassFullScreen)->Iterations(120)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The sessions log every frame; the log goes to Quennix.log, the results to the console.
  demo::QuietConsole console(true);
  g_out = console.out();
  FileStreamBuf buffer(g_out);
  std::ostream results(&buffer);
  benchmark::ConsoleReporter reporter(isatty(fileno(g_out)) ? benchmark::ConsoleReporter::OO_Defaults
                                                            : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&std::cerr);
  System system;
  if (system.Start()) {
    g_system = &system;
  } else {
    std::fprintf(stderr, "glass_to_glass_bench: %s\n", system.error().c_str());
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_system = nullptr;
  system.Stop();
  return 0;
}
