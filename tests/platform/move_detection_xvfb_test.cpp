// Moves found by the X11 capture on a real X server: a terminal-like region scrolled by the
// server's own copies and a window dragged as a block. After every captured frame, the previous
// picture with the frame's moves and changed rectangles applied must equal the new capture, and
// the capture must equal the screen in the end.
#include <gtest/gtest.h>

#include <functional>

#include "move_replay.h"
#include "platform/x11_capture_device.h"
#include "platform/x11_screen_source.h"
#include "support/xvfb_display.h"
// X11 last: its macros clash with the test framework.
#include "support/scripted_desktop.h"

namespace quennix {
namespace {

constexpr int kWidth = 800, kHeight = 600;

struct Replay {
  std::unique_ptr<ScreenDuplication> dup;
  FrameImagePtr captured = FrameImage::Create(kWidth, kHeight);
  FrameImagePtr viewer = FrameImage::Create(kWidth, kHeight);
  std::vector<CaptureMove> moves;
  std::vector<ScreenRect> rects;
  size_t framesWithMoves = 0, framesNotExact = 0;

  // Captures every frame until the screen has been quiet for a while (bounded).
  void Drain() {
    int quiet = 0;
    for (int i = 0; i < 200 && quiet < 3; ++i) {
      CaptureFrameInfo info;
      uint32_t code = 0;
      if (dup->AcquireNextFrame(20, info, code) != AcquireStatus::kOk || info.accumulatedFrames == 0) {
        ++quiet;
        continue;
      }
      quiet = 0;
      ASSERT_TRUE(dup->CopyFrameTo(*captured));
      moves.assign(info.totalMetadataBufferSize / sizeof(CaptureMove) + 1, {});
      rects.assign(info.totalMetadataBufferSize / sizeof(ScreenRect) + 4, {});
      uint32_t moveBytes = 0, rectBytes = 0;
      ASSERT_TRUE(dup->GetFrameMoveRects(moves, moveBytes));
      ASSERT_TRUE(dup->GetFrameDirtyRects(rects, rectBytes));
      moves.resize(moveBytes / sizeof(CaptureMove));
      rects.resize(rectBytes / sizeof(ScreenRect));
      for (const CaptureMove& m : moves) test::ApplyMove(*viewer, m);
      for (const ScreenRect& r : rects) test::CopyRect(*viewer, *captured, r);
      framesWithMoves += moves.empty() ? 0 : 1;
      if (!test::SamePicture(*viewer, *captured)) {
        ++framesNotExact;
        *viewer = *captured;  // go on from the true picture
      }
    }
  }
};

TEST(MoveDetectionXvfbTest, ScrolledAndDraggedContentReplaysExactlyFromTheMoves) {
  test::XvfbDisplay xvfb(kWidth, kHeight);
  ASSERT_TRUE(xvfb.ok());
  test::ScriptedDesktop desktop(xvfb.name());
  ASSERT_TRUE(desktop.ok());
  desktop.Clear();
  desktop.OpenTerminal(40, 40, 60, 20);
  uint32_t error = 0;
  auto device = OpenX11CaptureDevice(xvfb.name(), error);
  ASSERT_TRUE(device);
  uint32_t code = 0;
  Replay replay;
  replay.dup = device->DuplicateOutput(0, code);
  ASSERT_TRUE(replay.dup);
  replay.Drain();  // the first frame is the whole screen
  *replay.viewer = *replay.captured;

  struct Work {
    const char* what;
    std::function<void(int)> step;
    int steps;
  };
  const Work work[] = {
      {"terminal scrolling", [&](int) { desktop.ScrollTerminal(); }, 12},
      {"window dragged", [&](int i) { desktop.MoveWindow(300 + 13 * i, 200 + 7 * i); }, 12},
      {"window dragged back and the terminal scrolled at once",
       [&](int i) {
         desktop.MoveWindow(456 - 11 * i, 284 - 5 * i);
         desktop.ScrollTerminal();
       },
       8},
  };
  for (const Work& w : work) {
    SCOPED_TRACE(w.what);
    if (&w == &work[1]) {
      desktop.OpenWindow(300, 200, 240, 160);
      replay.Drain();
    }
    const size_t before = replay.framesWithMoves;
    for (int i = 1; i <= w.steps; ++i) {
      w.step(i);
      replay.Drain();
    }
    EXPECT_GT(replay.framesWithMoves, before) << "no move was found";
  }
  EXPECT_EQ(replay.framesNotExact, 0u);
  const std::vector<uint8_t> screen = desktop.ReadScreen();
  EXPECT_TRUE(std::equal(screen.begin(), screen.end(), replay.captured->data()));
}

}  // namespace
}  // namespace quennix
