#include "viewer/bgra_canvas.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

// A host alternating between large desktop sizes: each new picture replaces the old one instead
// of adding to it, and a smaller size keeps no room of a larger one.
TEST(BgraCanvasTest, ANewSizeReleasesTheOldPicture) {
  BgraCanvas canvas;
  for (uint32_t height : {2048u, 2047u, 2048u, 64u}) {
    canvas.Resize(2048, height);
    EXPECT_EQ(canvas.pixels().size(), size_t{2048} * height * 4);
    EXPECT_EQ(canvas.pixels().capacity(), canvas.pixels().size()) << height;
  }
  canvas.At(0, 0)[0] = 7;
  canvas.Resize(2048, 64);
  EXPECT_EQ(canvas.At(0, 0)[0], 7) << "the same size keeps the picture";
}

}  // namespace
}  // namespace quennix
