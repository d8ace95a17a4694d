// The duplicator on a real X server: Xvfb started by each test on a free display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "host/capture/desktop_duplicator.h"
#include "host/cells/host_cell_state.h"
#include "core/stats/session_stats.h"
#include "platform/x11_capture_device.h"
#include "platform/x_test_painter.h"
#include "support/xvfb_display.h"

namespace quennix {
namespace {

using test::XTestPainter;
using test::XvfbDisplay;

// Captures until pred holds for a fresh capture; bounded in count (each wait at most 16 ms, so
// about 4 s in all, room for a loaded machine; a passing test ends at the first match).
template <typename Pred>
bool CaptureUntil(DesktopDuplicator& dup, CapturedFrame& frame, Pred pred, int tries = 250) {
  for (int i = 0; i < tries; ++i)
    if (dup.CaptureFrame(16, frame, false) && pred(frame)) return true;
  return false;
}

std::vector<uint8_t> ImageBytes(const FrameImage& image) {
  return std::vector<uint8_t>(image.data(), image.data() + size_t(image.stride()) * image.height());
}

uint32_t Pattern(int x, int y) { return uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 3) & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF); }

void DrawScene(XTestPainter& p) {
  p.Fill(0, 0, int(p.width()), int(p.height()), 0x203040);
  p.Fill(10, 10, 100, 50, 0xFF0000);
  p.Fill(300, 200, 64, 64, 0x00FF00);
  p.Fill(p.width() - 30, p.height() - 20, 30, 20, 0x0000FF);
  p.PutPattern(150, 80, 97, 61, Pattern);
}

struct Screen {
  explicit Screen(int w, int h, std::vector<std::string> args = {})
      : xvfb(w, h, std::move(args)), painter(xvfb.name()), dup(X11CaptureDeviceFactory(xvfb.name())) {}
  XvfbDisplay xvfb;
  XTestPainter painter;
  DesktopDuplicator dup;
};

TEST(DesktopDuplicatorX11Test, CapturedPictureEqualsWhatWasDrawnOnBothEngines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool gdi;
  } cases[] = {{"duplication", {}, false}, {"plain copy", {"-extension", "MIT-SHM"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(640, 480, c.args);
    ASSERT_TRUE(s.xvfb.ok() && s.painter.ok());
    DrawScene(s.painter);
    ASSERT_TRUE(s.dup.Initialize());
    EXPECT_EQ(s.dup.gdiMode(), c.gdi);
    CapturedFrame frame;
    ASSERT_TRUE(s.dup.CaptureFrame(16, frame, true));
    ASSERT_TRUE(frame.texture);
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    EXPECT_EQ(frame.dirtyRects, (std::vector<ScreenRect>{{0, 0, 640, 480}}));
    EXPECT_EQ(frame.cpuPixels != nullptr, c.gdi);
    EXPECT_TRUE(ImageBytes(*frame.texture) == s.painter.ExpectedBgra(640, 480));
    EXPECT_NE(frame.captureTimeUs, 0);

    // A later change reaches the picture too (the duplication copies only the changed area).
    s.painter.PutPattern(400, 300, 33, 17, [](int x, int y) { return Pattern(y, x); });
    ASSERT_TRUE(CaptureUntil(s.dup, frame, [](const CapturedFrame& f) { return !f.dirtyRects.empty(); }));
    EXPECT_TRUE(ImageBytes(*frame.texture) == s.painter.ExpectedBgra(640, 480));
    if (c.gdi) {
      EXPECT_EQ(0, std::memcmp(frame.cpuPixels, frame.texture->data(), 640 * 480 * 4));
    }
  }
}

TEST(DesktopDuplicatorX11Test, OddScreenIsCroppedToEvenSizeEverywhere) {
  for (bool gdi : {false, true}) {
    SCOPED_TRACE(gdi ? "plain copy" : "duplication");
    Screen s(641, 481, gdi ? std::vector<std::string>{"-extension", "MIT-SHM"} : std::vector<std::string>{});
    ASSERT_TRUE(s.xvfb.ok());
    DrawScene(s.painter);
    ASSERT_TRUE(s.dup.Initialize());
    EXPECT_EQ(s.dup.width(), 640u);
    EXPECT_EQ(s.dup.height(), 480u);
    CapturedFrame frame;
    ASSERT_TRUE(s.dup.CaptureFrame(16, frame, true));
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    EXPECT_EQ(frame.texture->width(), 640u);
    EXPECT_EQ(frame.texture->height(), 480u);
    EXPECT_EQ(frame.dirtyRects, (std::vector<ScreenRect>{{0, 0, 640, 480}}));
    EXPECT_TRUE(ImageBytes(*frame.texture) == s.painter.ExpectedBgra(640, 480));
  }
}

TEST(DesktopDuplicatorX11Test, SmallChangeYieldsCoveringRectangles) {
  Screen s(640, 480);
  ASSERT_TRUE(s.xvfb.ok());
  DrawScene(s.painter);
  ASSERT_TRUE(s.dup.Initialize());
  CapturedFrame frame;
  ASSERT_TRUE(s.dup.CaptureFrame(16, frame, true));
  // Nothing changes: an unforced capture times out and leaves the frame alone.
  const int64_t before = frame.captureTimeUs;
  EXPECT_FALSE(s.dup.CaptureFrame(5, frame, false));
  EXPECT_EQ(frame.captureTimeUs, before);
  // A forced capture without a change still gives the whole picture.
  ASSERT_TRUE(s.dup.CaptureFrame(0, frame, true));
  EXPECT_EQ(frame.dirtyRects, (std::vector<ScreenRect>{{0, 0, 640, 480}}));

  s.painter.Fill(200, 100, 10, 6, 0xFFFFFF);
  ASSERT_TRUE(CaptureUntil(s.dup, frame, [](const CapturedFrame& f) { return !f.dirtyRects.empty(); }));
  for (int y = 100; y < 106; ++y)
    for (int x = 200; x < 210; ++x) {
      bool covered = false;
      for (const ScreenRect& r : frame.dirtyRects)
        covered |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      EXPECT_TRUE(covered) << x << "," << y;
    }
  for (const ScreenRect& r : frame.dirtyRects) {
    EXPECT_GE(r.left, 200 - 64);  // nowhere near the whole picture
    EXPECT_LE(r.right, 210 + 64);
  }
  EXPECT_TRUE(frame.moveRects.empty());
  EXPECT_TRUE(ImageBytes(*frame.texture) == s.painter.ExpectedBgra(640, 480));

  // On the 10 x 8 cell grid the change lies in column 3, row 1.
  HostCellState cells;
  cells.SetupCellGrid(uint32_t(frame.width), uint32_t(frame.height));
  cells.MarkRectsDirty(frame.dirtyRects);
  std::vector<uint32_t> dirty;
  for (uint32_t i = 0; i < cells.dirty.size(); ++i)
    if (cells.dirty[i]) dirty.push_back(i);
  EXPECT_EQ(dirty, std::vector<uint32_t>{13});
}

TEST(DesktopDuplicatorX11Test, PointerPositionAndCustomShapeComeThrough) {
  Screen s(640, 480);
  ASSERT_TRUE(s.xvfb.ok());
  ASSERT_TRUE(s.dup.Initialize());
  CapturedFrame frame;
  ASSERT_TRUE(s.dup.CaptureFrame(16, frame, true));
  EXPECT_EQ(frame.pointerUpdated, 1);  // the first frame carries the pointer and its shape
  const uint32_t firstShape = frame.cursor.shapeId;
  EXPECT_GE(firstShape, 1u);

  s.painter.WarpPointer(300, 200);
  s.painter.DefineCursor(24, 0xFF0000, 0x0000FF, 5, 7);
  ASSERT_TRUE(CaptureUntil(s.dup, frame, [](const CapturedFrame& f) {
    return f.pointerUpdated && f.cursor.x == 295 && f.cursor.y == 193 && f.cursor.width == 24 &&
           !f.shapeBytes.empty();
  }));
  EXPECT_EQ(frame.cursor.visible, 1);
  EXPECT_GT(frame.cursor.shapeId, firstShape);
  EXPECT_EQ(frame.cursor.height, 24u);
  EXPECT_EQ(frame.cursor.pitch, 24u * 4);
  EXPECT_EQ(frame.cursor.shapeType, 2);
  EXPECT_EQ(frame.cursor.hotX, 5);
  EXPECT_EQ(frame.cursor.hotY, 7);
  ASSERT_EQ(frame.shapeBytes.size(), 24u * 24 * 4);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      const uint8_t* px = &frame.shapeBytes[size_t(y * 24 + x) * 4];
      std::vector<uint8_t> want = {0, 0, 0, 0};  // outside the mask: transparent
      if (XTestPainter::CursorMaskBit(x, y, 24))
        want = XTestPainter::CursorSourceBit(x, y) ? std::vector<uint8_t>{0, 0, 255, 255}
                                                   : std::vector<uint8_t>{255, 0, 0, 255};
      EXPECT_EQ(std::vector<uint8_t>(px, px + 4), want) << x << "," << y;
    }

  // The position is the shape's top-left corner, the hot spot at (300, 200) less (5, 7).
  EXPECT_EQ(frame.cursor.x + frame.cursor.hotX, 300);
  EXPECT_EQ(frame.cursor.y + frame.cursor.hotY, 200);

  // Moving only the pointer: pointer information, no rectangles, the picture's time unchanged.
  const int64_t pictureTime = frame.captureTimeUs;
  const uint32_t shapeId = frame.cursor.shapeId;
  s.painter.WarpPointer(310, 210);
  ASSERT_TRUE(CaptureUntil(s.dup, frame, [](const CapturedFrame& f) { return f.pointerUpdated && f.cursor.x == 305; }));
  EXPECT_EQ(frame.cursor.y, 203);
  EXPECT_TRUE(frame.dirtyRects.empty());
  EXPECT_TRUE(frame.shapeBytes.empty());
  EXPECT_EQ(frame.cursor.shapeId, shapeId);
  EXPECT_EQ(frame.captureTimeUs, pictureTime);
}

// Runs a command with DISPLAY set and waits for it (by its own pid).
int RunWithDisplay(const std::string& display, std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DesktopDuplicatorX11Test, RandrScreenChangeIsAnAccessLossFollowedByRecreation) {
  Screen s(640, 480);
  ASSERT_TRUE(s.xvfb.ok());
  const uint64_t lossesBefore = SessionStats::Instance().duplicationAccessLost.load();
  auto losses = [&] { return SessionStats::Instance().duplicationAccessLost.load() - lossesBefore; };
  ASSERT_TRUE(s.dup.Initialize());
  CapturedFrame frame;
  ASSERT_TRUE(s.dup.CaptureFrame(16, frame, true));

  // This Xvfb cannot change its pixel size, but any RandR screen change counts the same way.
  ASSERT_EQ(RunWithDisplay(s.xvfb.name(), {"xrandr", "--fbmm", "400x300"}), 0);
  bool captured = true;
  for (int i = 0; i < 250 && losses() == 0; ++i) captured = s.dup.CaptureFrame(16, frame, false);
  ASSERT_EQ(losses(), 1u);
  EXPECT_FALSE(captured);  // unforced: no picture while the duplication is gone
  // The next call re-creates the duplication at once; its first frame is the whole picture.
  ASSERT_TRUE(s.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(frame.dirtyRects, (std::vector<ScreenRect>{{0, 0, 640, 480}}));
  EXPECT_EQ(losses(), 1u);
  EXPECT_FALSE(s.dup.gdiMode());
  s.painter.Fill(5, 5, 3, 3, 0x123456);
  EXPECT_TRUE(CaptureUntil(s.dup, frame, [](const CapturedFrame& f) { return !f.dirtyRects.empty(); }));
}

TEST(DesktopDuplicatorX11Test, PlainCopyReportsChangedBlocks) {
  Screen s(1366, 768, {"-extension", "MIT-SHM"});
  ASSERT_TRUE(s.xvfb.ok());
  s.painter.Fill(0, 0, 1366, 768, 0x101010);
  ASSERT_TRUE(s.dup.Initialize());
  ASSERT_TRUE(s.dup.gdiMode());
  CapturedFrame frame;
  ASSERT_TRUE(s.dup.CaptureFrame(0, frame, false));
  EXPECT_EQ(frame.dirtyRects, (std::vector<ScreenRect>{{0, 0, 1366, 768}}));
  ASSERT_TRUE(s.dup.CaptureFrame(0, frame, false));
  EXPECT_TRUE(frame.dirtyRects.empty());  // unchanged screen: a capture without rectangles
  EXPECT_EQ(frame.pointerUpdated, 1);

  struct Case {
    std::vector<std::pair<int, int>> pixels;
    std::vector<ScreenRect> expected;
  } cases[] = {
      {{{130, 5}}, {{128, 0, 256, 128}}},
      {{{1300, 700}}, {{1280, 640, 1366, 768}}},
      {{{0, 0}, {127, 127}}, {{0, 0, 128, 128}}},
      {{{700, 300}, {5, 400}, {10, 10}}, {{0, 0, 128, 128}, {640, 256, 768, 384}, {0, 384, 128, 512}}},
  };
  uint32_t colour = 0x808080;
  for (const auto& c : cases) {
    for (auto [x, y] : c.pixels) s.painter.Fill(x, y, 1, 1, colour);
    ++colour;
    ASSERT_TRUE(s.dup.CaptureFrame(0, frame, false));
    EXPECT_EQ(frame.dirtyRects, c.expected);
  }
}

}  // namespace
}  // namespace quennix
