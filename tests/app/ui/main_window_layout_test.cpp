/*
 * Checks how a 760 x 470 design fits a client area: the smaller ratio, held within limits, is the
 * scale, and half the leftover space, rounded down, is the offset that placing and mouse mapping
 * share.
 */
#include "app/ui/main_window_layout.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

TEST(MainWindowLayout, ScaleIsCappedByDpiAndFloorAndTheDesignIsCentred) {
  // At 10 x 10 the design measures 76 x 47, so the offsets are -33 and -18.5, floored to -19.
  struct Case {
    int w, h;
    double dpi;
    float s, ox, oy;
  } cases[] = {
      {760, 470, 1.0, 1.0f, 0, 0},
      {1520, 940, 1.0, 1.75f, 95, 58},  // 2 would fit; 1.75 x the DPI scale is the cap
      {1520, 940, 2.0, 2.0f, 0, 0},
      {10, 10, 1.0, 0.1f, -33, -19},  // never below 0.1
      {1000, 470, 1.0, 1.0f, 120, 0},
  };
  for (const auto& c : cases) {
    MainWindowLayout l;
    ASSERT_TRUE(MainWindowLayout::Compute(c.w, c.h, c.dpi, l));
    EXPECT_FLOAT_EQ(l.scale, c.s) << c.w << "x" << c.h;
    EXPECT_EQ(l.offsetX, c.ox) << c.w << "x" << c.h;
    EXPECT_EQ(l.offsetY, c.oy) << c.w << "x" << c.h;
  }
  MainWindowLayout unchanged;
  unchanged.scale = 3;
  EXPECT_FALSE(MainWindowLayout::Compute(0, 470, 1.0, unchanged));
  EXPECT_EQ(unchanged.scale, 3);
}

// QRect corners are inclusive: the right edge, 720 x 1.75 + 95 = 1355, makes 1354 the last pixel.
TEST(MainWindowLayout, ControlsAndMousePointsGoThroughTheSameScale) {
  MainWindowLayout l;
  ASSERT_TRUE(MainWindowLayout::Compute(1520, 940, 1.0, l));  // s 1.75, offsets 95, 58
  // The Connect button, edges rounded to the nearest pixel.
  EXPECT_EQ(l.Place({404, 292, 316, 36}), QRect(QPoint(802, 569), QPoint(1354, 631)));
  EXPECT_EQ(l.ToDesign(QPoint(802, 569)), QPoint(404, 292));
  EXPECT_EQ(l.FontPixels(14.666667), 26);
  EXPECT_EQ(MainWindowLayout::MinimumClientSize(1.0), QSize(570, 352));
}

}  // namespace
}  // namespace quennix
