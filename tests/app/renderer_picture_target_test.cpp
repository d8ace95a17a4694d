// The barcode latency probe through the real renderer: a timestamp in the top-left corner of the
// picture, arriving as lossless cells or as decoded video, gives one latency sample at the first
// present that shows it, however often it is presented after that. Read back from the statistics
// file the process writes.
#include <QWindow>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/app_state.h"
#include "app/renderer_picture_target.h"
#include "core/stats/session_stats.h"
#include "core/stats/stats_file.h"
#include "support/qt_test_app.h"
#include "support/scoped_env.h"
#include "viewer/render/d3d11_renderer.h"
#include "viewer/window/barcode_strip.h"

namespace quennix::test {
namespace {

constexpr uint32_t kWidth = 320, kHeight = 64;

// Grey desktop with the strip of value in its corner, BGRA.
std::vector<uint8_t> DesktopWithStrip(uint32_t value) {
  std::vector<uint8_t> bgra(size_t{kWidth} * kHeight * 4, 0x80);
  WriteBarcode(value, bgra.data(), kWidth * 4);
  return bgra;
}

// The same picture as decoded video: studio-range luma (white 235, black 16), neutral chroma.
std::vector<uint8_t> Nv12Of(const std::vector<uint8_t>& bgra) {
  std::vector<uint8_t> nv12(size_t{kWidth} * kHeight * 3 / 2, 128);
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
    nv12[i] = bgra[i * 4] == 0xFF ? 235 : bgra[i * 4] == 0 ? 16 : 126;
  }
  return nv12;
}

// Every second's barcode p50 and p95 with samples, from the statistics file.
std::vector<std::pair<double, double>> BarcodeSeconds(const std::string& path) {
  std::vector<std::pair<double, double>> seconds;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object() || !json.contains("viewer")) continue;
    const auto& viewer = json["viewer"];
    const double p50 = viewer.value("barcode_p50_ms", -1.0), p95 = viewer.value("barcode_p95_ms", -1.0);
    if (p50 >= 0) seconds.emplace_back(p50, p95);
  }
  return seconds;
}

TEST(RendererPictureTargetTest, EachBarcodeTimestampGivesOneLatencySampleFromCellsAndFromVideo) {
  ScopedEnv stats("QUENNIX_STATS", "1");
  QtTestApp& app = QtTestApp::Get(640, 480);
  ASSERT_TRUE(app.ok());
  QWindow window;
  window.setFlags(Qt::FramelessWindowHint);
  window.setGeometry(0, 0, kWidth, kHeight);
  D3D11Renderer renderer;
  RendererPictureTarget target(renderer, /*barcodeMode=*/true);
  renderer.SetPresentCallback([&target](uint64_t us) { target.OnPresented(us); });
  ASSERT_TRUE(renderer.Initialize(&window, kWidth, kHeight));
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return window.isExposed(); }, 10000));
  g_remoteDesktopWidth = kWidth;
  g_remoteDesktopHeight = kHeight;
  SessionStats::Instance().Start("app");

  // Shown again and again for a second and a half, while a cell elsewhere keeps changing: counted
  // at every present, the samples would grow to 1500 ms and more.
  const auto keepPresenting = [&](const std::function<void()>& showStrip) {
    showStrip();
    std::vector<uint8_t> cell(16 * 16 * 4);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (uint8_t shade = 0; std::chrono::steady_clock::now() < end; shade += 40) {
      std::fill(cell.begin(), cell.end(), shade);
      target.UpdateDesktopRect(cell.data(), 300, 40, 16, 16, kWidth, kHeight, false);
      target.UpdateDesktopRect(nullptr, 0, 0, 0, 0, kWidth, kHeight, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  const std::vector<uint8_t> cells = DesktopWithStrip(BarcodeClockMs() - 40);
  keepPresenting([&] {
    target.UpdateDesktopRect(cells.data(), 0, 0, kWidth, kHeight, kWidth, kHeight, false);
    target.UpdateDesktopRect(nullptr, 0, 0, 0, 0, kWidth, kHeight, true);
  });
  const std::vector<uint8_t> video = Nv12Of(DesktopWithStrip(BarcodeClockMs() - 400));
  keepPresenting([&] { target.UploadVideoFrame(video.data(), kWidth, kHeight); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the last second written
  SessionStats::Instance().Stop();
  renderer.Shutdown();

  const std::string path = ExecutableDirectory() + "/" + StatsFileName("app", ::getpid());
  const auto seconds = BarcodeSeconds(path);
  std::remove(path.c_str());
  ASSERT_EQ(seconds.size(), 2u) << "one second with a sample from the cells, one from the video";
  EXPECT_GE(seconds[0].first, 40);
  EXPECT_LT(seconds[0].second, 40 + 300) << "one sample, at the first present that showed it";
  EXPECT_GE(seconds[1].first, 400);
  EXPECT_LT(seconds[1].second, 400 + 300);
}

}  // namespace
}  // namespace quennix::test
