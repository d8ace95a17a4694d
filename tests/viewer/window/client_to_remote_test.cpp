/*
 * Checks the mapping from a point in the viewer's window to a pixel of the remote desktop, with a
 * table of window size, desktop size, client point and expected result. The picture is scaled to
 * fit and centred, so bars appear at the sides or above and below, and points on them clamp to the
 * nearest edge.
 */
#include "viewer/window/client_to_remote.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

struct MapCase {
  const char* name;
  int W, H, dw, dh, cx, cy;
  bool ok;
  RemotePoint want;
};

TEST(ClientToRemote, CornersAndBarsLandOnTheDesktop) {
  // The pixel's centre is what gets mapped. In the 640x600 window the scale is 0.5 and the bars
  // are 120 high, so row 479 gives (479.5 - 120) / 0.5 = 719.
  const MapCase cases[] = {
      {"1:1 top-left", 1280, 720, 1280, 720, 0, 0, true, {0, 0}},
      {"1:1 bottom-right", 1280, 720, 1280, 720, 1279, 719, true, {1279, 719}},
      {"twice the size, top-left", 2560, 1440, 1280, 720, 0, 0, true, {0, 0}},
      {"twice the size, bottom-right", 2560, 1440, 1280, 720, 2559, 1439, true, {1279, 719}},
      {"pillarbox: picture starts at x 160", 1600, 720, 1280, 720, 160, 0, true, {0, 0}},
      {"pillarbox: last picture column", 1600, 720, 1280, 720, 1439, 719, true, {1279, 719}},
      {"left bar clamps to the left edge", 1600, 720, 1280, 720, 10, 300, true, {0, 300}},
      {"right bar clamps to the right edge", 1600, 720, 1280, 720, 1590, 300, true, {1279, 300}},
      {"letterbox half size: bar above", 640, 600, 1280, 720, 320, 5, true, {641, 0}},
      {"letterbox half size: last row", 640, 600, 1280, 720, 639, 479, true, {1279, 719}},
      // An odd spare width at scale 1 puts the picture on a whole pixel, as the renderer does.
      {"odd spare width at 1:1", 1281, 720, 1280, 720, 0, 0, true, {0, 0}},
      {"odd spare width at 1:1, last column", 1281, 720, 1280, 720, 1279, 0, true, {1279, 0}},
      {"negative client point clamps", 1280, 720, 1280, 720, -50, -3, true, {0, 0}},
      {"empty client area", 0, 720, 1280, 720, 5, 5, false, {0, 0}},
      {"unknown remote size", 1280, 720, 0, 0, 5, 5, false, {0, 0}},
  };
  for (const auto& c : cases) {
    // Starting from -1 shows that the point is set to 0,0 even when the call returns false.
    RemotePoint p{-1, -1};
    EXPECT_EQ(ClientToRemote(c.W, c.H, c.dw, c.dh, c.cx, c.cy, p), c.ok) << c.name;
    EXPECT_EQ(p, c.want) << c.name << " got " << p.x << "," << p.y;
  }
}

}  // namespace
}  // namespace quennix
