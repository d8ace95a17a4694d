// A still desktop many times bigger than what the first pass may send reaches the viewer whole:
// with the viewer's windows on a display of their own, and on the host's own display, where the
// host captures them too and the pointer rests on the remote-session window.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quennix_process.h"
#include "x_desktop.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/x_screen_grab.h"
#include "support/x_tool.h"
#include "support/xvfb_display.h"

namespace quennix::test {
namespace {

constexpr const char* kDemoId = "123456789";
constexpr const char* kDemoPin = "424242";

struct CanvasFile {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;  // the file: 12 header bytes, then BGRA rows
  uint32_t At(int x, int y) const {
    const size_t at = 12 + (static_cast<size_t>(y) * width + x) * 4;
    return uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 1]} << 8 | bytes[at];
  }
};

// The canvas dump written last in the folder; width 0 when there is none yet.
CanvasFile NewestDump(const std::string& folder) {
  CanvasFile file;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return file;
  std::string newest;
  struct timespec newestTime {};
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    struct stat st {};
    if (name.size() < 4 || name.substr(name.size() - 4) != ".raw" || stat((folder + "/" + name).c_str(), &st) != 0) {
      continue;
    }
    const bool later = st.st_mtim.tv_sec > newestTime.tv_sec ||
                       (st.st_mtim.tv_sec == newestTime.tv_sec && st.st_mtim.tv_nsec > newestTime.tv_nsec);
    if (newest.empty() || later) newest = name, newestTime = st.st_mtim;
  }
  closedir(dir);
  if (newest.empty()) return file;
  std::ifstream in(folder + "/" + newest, std::ios::binary);
  file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (file.bytes.size() < 12) return CanvasFile{};
  file.width = static_cast<int>(file.bytes[4] | file.bytes[5] << 8 | file.bytes[6] << 16);
  file.height = static_cast<int>(file.bytes[8] | file.bytes[9] << 8 | file.bytes[10] << 16);
  if (file.bytes.size() < 12 + static_cast<size_t>(file.width) * file.height * 4) return CanvasFile{};
  return file;
}

// Where the host's screen shows the pattern (no window over it), and how much of that the
// viewer's canvas lacks.
struct PatternMatch {
  size_t shown = 0, missing = 0;
};

PatternMatch ComparePattern(const ScreenGrab& host, const CanvasFile& viewer) {
  PatternMatch m;
  if (!host.ok() || viewer.width != host.width || viewer.height != host.height) return m;
  for (int y = 0; y < host.height; ++y) {
    for (int x = 0; x < host.width; ++x) {
      if ((host.At(x, y) & 0xFFFFFF) != PatternAt(x, y)) continue;
      ++m.shown;
      if (viewer.At(x, y) != PatternAt(x, y)) ++m.missing;
    }
  }
  return m;
}

// The host's screen and the viewer's canvas side by side, under build/test-output.
void SaveScreens(const ScreenGrab& host, const CanvasFile& viewer, const std::string& file) {
  if (!host.ok()) return;
  QImage image(host.width * 2, host.height, QImage::Format_RGB32);
  image.fill(Qt::black);
  for (int y = 0; y < host.height; ++y) {
    for (int x = 0; x < host.width; ++x) {
      image.setPixel(x, y, host.At(x, y));
      if (viewer.width == host.width && viewer.height == host.height) image.setPixel(host.width + x, y, viewer.At(x, y));
    }
  }
  image.save(QString::fromStdString(TestOutputDir("static_desktop") + "/" + file));
}

// The remote-session window shrunk on the host's own display, so that most of the pattern stays
// in sight, and still under the pointer, which rests in the middle of the screen where the
// server put it: the window shows the host's pointer shape there.
void ShrinkRemoteWindowUnderThePointer(const std::string& display) {
  const std::string found =
      RunXToolUntilOutput(display, {"xdotool", "search", "--onlyvisible", "--name", "Quennix Remote Session"});
  ASSERT_FALSE(found.empty());
  const std::string window = found.substr(0, found.find('\n'));
  RunXTool(display, {"xdotool", "windowsize", window, "480", "270", "windowmove", window, "500", "300"});
}

TEST(StaticDesktop, ArrivesWholeWithTheViewerOnTheHostsDisplayAndOnItsOwn) {
  for (const bool sameDisplay : {true, false}) {
    SCOPED_TRACE(sameDisplay ? "viewer on the host's display" : "viewer on its own display");
    XvfbDisplay hostDisplay(1280, 720);
    ASSERT_TRUE(hostDisplay.ok());
    std::unique_ptr<XvfbDisplay> ownDisplay;
    if (!sameDisplay) {
      ownDisplay = std::make_unique<XvfbDisplay>(1280, 720);
      ASSERT_TRUE(ownDisplay->ok());
    }
    const std::string viewerDisplay = sameDisplay ? hostDisplay.name() : ownDisplay->name();
    LocalSignalingServer server({"--demo-id", kDemoId, "--demo-pin", kDemoPin});
    ASSERT_TRUE(server.started());
    PaintPattern(hostDisplay.name());

    QuennixProcess host({hostDisplay.name(), server.WebSocketUrl(), {"--auto-accept"}, {}});
    ASSERT_TRUE(host.WaitForOutput("Host status (0): Ready for incoming connections")) << host.Output();
    TempDir dumps;
    QuennixProcess viewer(
        {viewerDisplay, server.WebSocketUrl(), {"--connect", kDemoId, kDemoPin}, {{"QUENNIX_DUMP_CANVAS", dumps.path()}}});
    ASSERT_TRUE(viewer.WaitForOutput("Viewer: first picture")) << viewer.Output();
    if (sameDisplay) ShrinkRemoteWindowUnderThePointer(hostDisplay.name());

    // The pattern alone is about 3600 blocks of their own colour: far more than the first pass's
    // budget at the starting rate. Bounded generously; the time it takes is a benchmark's matter.
    PatternMatch last;
    CanvasFile canvas;
    ScreenGrab screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool whole = false;
    while (!whole && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      canvas = NewestDump(dumps.path());
      if (canvas.width == 0) continue;
      screen = GrabXScreen(hostDisplay.name());
      last = ComparePattern(screen, canvas);
      whole = last.shown >= size_t{1280} * 720 / 5 && last.missing == 0;
    }
    SaveScreens(screen, canvas, sameDisplay ? "same_display.png" : "own_display.png");
    EXPECT_TRUE(whole) << last.missing << " of " << last.shown << " pattern pixels still missing on the viewer\n"
                       << host.Output().substr(host.Output().size() > 3000 ? host.Output().size() - 3000 : 0);
    EXPECT_EQ(viewer.Terminate(), 0);
    EXPECT_EQ(host.Terminate(), 0);
  }
}

}  // namespace
}  // namespace quennix::test
