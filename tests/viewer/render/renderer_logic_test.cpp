// The renderer's arithmetic that needs no device: letterbox, program choice, dump waits, changed
// rectangles.
#include <gtest/gtest.h>

#include "core/dump/canvas_dump_schedule.h"
#include "viewer/render/canvas_dump_wait.h"
#include "viewer/render/desktop_pass.h"
#include "viewer/render/dirty_rects.h"
#include "viewer/render/fit_letterbox.h"
#include "viewer/render/scale_constants.h"

namespace quennix {
namespace {

// The scale is the smaller of the two target-to-source ratios, and the spare space is halved. For
// 1920x1080 in 1280x1000 that is 1280/1920, so the picture is 720 high and y is (1000 - 720) / 2 =
// 140. Only the 1:1 case rounds its offset down: the 4000x10 source keeps y = 49.75.
TEST(FitLetterboxTest, CentresTheLargestFittingPictureAndPutsOneToOneOnWholePixels) {
  struct Case {
    uint32_t tw, th, sw, sh;
    // A target or source with a zero side expects a default Letterbox, so the division by that
    // side must be guarded.
    Letterbox want;
  } cases[] = {
      {0, 720, 1920, 1080, {}},
      {1280, 720, 0, 1080, {}},
      {1280, 720, 1920, 1080, {0, 0, 1280, 720, 1280.0f / 1920}},
      {1280, 1000, 1920, 1080, {0, 140, 1280, 720, 1280.0f / 1920}},
      {321, 192, 256, 192, {32, 0, 256, 192, 1}},  // 32.5 rounded down at 1:1
      {200, 100, 4000, 10, {0, 49.75f, 200, 0.5f, 0.05f}},
  };
  for (const Case& c : cases) {
    const Letterbox box = FitLetterbox(c.tw, c.th, c.sw, c.sh);
    EXPECT_FLOAT_EQ(c.want.scale, box.scale) << c.tw << "x" << c.th << " " << c.sw << "x" << c.sh;
    EXPECT_FLOAT_EQ(c.want.x, box.x);
    EXPECT_FLOAT_EQ(c.want.y, box.y);
    EXPECT_FLOAT_EQ(c.want.width, box.width);
    EXPECT_FLOAT_EQ(c.want.height, box.height);
  }
}

// Two choices meet here: whether video has to be blended in at all, and whether the scaling needs
// the sharp filters. Video under a fully lossless mask counts as no video, and 2001 to 2000 pixels
// is close enough to 1:1 for bilinear even with sharp filters on.
TEST(DesktopPassTest, TheCheapestProgramThatGivesTheSamePixels) {
  struct Case {
    const char* what;
    // The three size pairs are desktop, video and viewport, with the video pair 0 x 0 when there
    // is none; the last flag says whether sharp filters may be used.
    DesktopPassInputs in;
    DesktopPass want;
  } cases[] = {
      {"video at 1:1", {true, false, 1, 1920, 1080, 1920, 1080, 1920, 1080, true}, DesktopPass::kCompositeBilinear},
      {"half-size video", {true, false, 1, 1920, 1080, 960, 540, 1920, 1080, true}, DesktopPass::kComposite},
      {"half-size video without sharp filters",
       {true, false, 1, 1920, 1080, 960, 540, 1920, 1080, false},
       DesktopPass::kCompositeBilinear},
      {"video, canvas shrunk", {true, false, 0.625f, 1920, 1080, 1200, 675, 1200, 675, true}, DesktopPass::kComposite},
      {"video but every cell lossless", {true, true, 1, 1920, 1080, 1920, 1080, 1920, 1080, true}, DesktopPass::kCopy},
      {"1:1", {false, false, 1, 1920, 1080, 0, 0, 1920, 1080, true}, DesktopPass::kCopy},
      {"ratio 1.0005", {false, false, 0.9995f, 2001, 1000, 0, 0, 2000, 1000, true}, DesktopPass::kBilinear},
      {"enlarged", {false, false, 2, 960, 540, 0, 0, 1920, 1080, true}, DesktopPass::kBilinear},
      {"shrunk", {false, false, 0.625f, 1920, 1080, 0, 0, 1200, 675, true}, DesktopPass::kDesktop},
      {"shrunk without sharp filters", {false, false, 0.625f, 1920, 1080, 0, 0, 1200, 675, false}, DesktopPass::kBilinear},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ChooseDesktopPass(c.in)) << c.what;
}

TEST(ScaleConstantsTest, RatiosPerTargetPixelWithEmptySizesGuarded) {
  const ScaleConstants c = MakeScaleConstants(1920, 1080, 0, 0, 0, 540, false);
  EXPECT_FLOAT_EQ(1920, c.scaleDesktop[2]) << "a viewport width of 0 counts as 1";
  EXPECT_FLOAT_EQ(2, c.scaleDesktop[3]);
  // An empty video gives a ratio of 1 on both axes, even against a viewport height of 540.
  EXPECT_FLOAT_EQ(1, c.scaleVid[2]);
  EXPECT_FLOAT_EQ(1, c.scaleVid[3]);
  EXPECT_FLOAT_EQ(0, c.scaleMode[0]);
  const ScaleConstants v = MakeScaleConstants(1920, 1080, 960, 540, 1920, 1080, true);
  EXPECT_FLOAT_EQ(0.5f, v.scaleVid[2]);
  EXPECT_FLOAT_EQ(1, v.scaleMode[0]);
  // The composite constants hold the last valid cell index, not the count: 30 x 17 cells give 29
  // and 16.
  const CompositeConstants m = MakeCompositeConstants(1920, 1080, 30, 17);
  EXPECT_FLOAT_EQ(29, m.desktop[2]);
  EXPECT_FLOAT_EQ(16, m.desktop[3]);
}

TEST(CanvasDumpWaitTest, MillisecondsUntilTheNextViewerDump) {
  // A cycle lasts 6000 ms and the viewer's offsets count from its middle, so the first dump is due
  // at base + 3100.
  constexpr uint64_t base = 12000;  // the start of a cycle
  CanvasDumpSchedule fresh = CanvasDumpSchedule::Viewer();
  EXPECT_EQ(2100u, MillisUntilNextDump(fresh, base + 1000)) << "first half: the first offset of this cycle";
  EXPECT_EQ(50u, MillisUntilNextDump(fresh, base + 3050)) << "a schedule still on an older cycle starts over";

  CanvasDumpSchedule advanced = CanvasDumpSchedule::Viewer();
  // Advance moves the schedule past the offsets already reached, which leaves base + 3700 as the
  // next one.
  ASSERT_TRUE(advanced.Advance(base + 3650));  // past 100..500, next 700
  EXPECT_EQ(50u, MillisUntilNextDump(advanced, base + 3650));
  // An overdue dump must give 0; a plain unsigned subtraction would wrap to a huge wait.
  EXPECT_EQ(0u, MillisUntilNextDump(advanced, base + 3800)) << "700 has passed";

  CanvasDumpSchedule done = CanvasDumpSchedule::Viewer();
  ASSERT_TRUE(done.Advance(base + 5950));
  // The next cycle's first dump is at 6000 + 3100 = 9100, and 9100 - 5950 = 3150.
  EXPECT_EQ(3150u, MillisUntilNextDump(done, base + 5950)) << "the first offset of the next cycle";
  // A schedule without the viewer's setup waits one whole cycle from its start.
  EXPECT_EQ(6000u, MillisUntilNextDump(CanvasDumpSchedule{}, base));
}

TEST(DirtyRectsTest, CellsAlongARowJoinAndTooManyCollapseToTheirBox) {
  DirtyRects rects;
  for (uint32_t x = 0; x < 1920; x += 64) rects.Add(x, 64, 64, 64);
  // A rectangle of zero width is dropped; the count and width checked below stay those of the
  // joined row.
  rects.Add(0, 0, 0, 10);
  ASSERT_EQ(1u, rects.Rects().size());
  EXPECT_EQ(1920u, rects.Rects()[0].w);

  rects.Clear();
  // The steps of 10 and 5 leave gaps between the 3 x 3 squares, so none join, and the loop adds
  // one more than kMaxRects to force the collapse.
  for (uint32_t i = 0; i <= DirtyRects::kMaxRects; ++i) rects.Add(i * 10, i * 5, 3, 3);
  ASSERT_EQ(1u, rects.Rects().size());
  const DirtyRect box = rects.Rects()[0];
  EXPECT_EQ(0u, box.x);
  EXPECT_EQ(0u, box.y);
  // The last square starts at kMaxRects * 10 and is 3 wide, which sets the box's right edge.
  EXPECT_EQ(DirtyRects::kMaxRects * 10 + 3, box.w);
  EXPECT_EQ(DirtyRects::kMaxRects * 5 + 3, box.h);
}

}  // namespace
}  // namespace quennix
