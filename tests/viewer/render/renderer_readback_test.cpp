// The renderer on a real X server with Mesa: what it presents, read back from the window.
#include "render_test_display.h"

#include "viewer/bgra_canvas.h"

namespace quennix::test {
namespace {

// Copies the w x h part of a picture at (x, y).
RenderPicture Crop(const RenderPicture& p, int x, int y, int w, int h) {
  RenderPicture out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int row = 0; row < h; ++row) std::memcpy(&out.bgra[size_t(row) * w * 4], p.At(x, y + row), size_t(w) * 4);
  return out;
}

bool IsBlack(const RenderPicture& p) {
  for (size_t i = 0; i < p.bgra.size(); i += 4)
    if (p.bgra[i] != 0 || p.bgra[i + 1] != 0 || p.bgra[i + 2] != 0) return false;
  return true;
}

using RendererReadbackTest = RendererWindowTest;

TEST_F(RendererReadbackTest, OneToOnePictureEqualsTheCanvasPixelForPixelWithBlackBars) {
  // The window is wider than the desktop: scale 1, the picture centred on whole pixels.
  StartRenderer(321, 192);
  const RenderPicture canvas = NoisePicture(256, 192, 1);
  ShowCanvas(canvas);
  RenderPicture shown;
  EXPECT_TRUE(WaitForWindow([&](const RenderPicture& p) { return MaxDifference(Crop(p, 32, 0, 256, 192), canvas) == 0; },
                            &shown))
      << "max difference " << MaxDifference(Crop(shown, 32, 0, 256, 192), canvas);
  EXPECT_TRUE(IsBlack(Crop(shown, 0, 0, 32, 192)));
  EXPECT_TRUE(IsBlack(Crop(shown, 288, 0, 33, 192)));

  // One cell changes: only it is uploaded, and the picture follows.
  const RenderPicture cell = NoisePicture(64, 64, 2);
  ASSERT_TRUE(renderer_.UpdateDesktopRect(cell.bgra.data(), 64, 128, 64, 64, 256, 192, false));
  ASSERT_TRUE(renderer_.UpdateDesktopRect(nullptr, 0, 0, 0, 0, 256, 192, true));
  BgraCanvas expected(256, 192);
  expected.Paint(canvas.bgra.data(), 0, 0, 256, 192);
  expected.Paint(cell.bgra.data(), 64, 128, 64, 64);
  const RenderPicture want{256, 192, expected.pixels()};
  EXPECT_TRUE(WaitForWindow([&](const RenderPicture& p) { return MaxDifference(Crop(p, 32, 0, 256, 192), want) == 0; },
                            &shown))
      << "max difference " << MaxDifference(Crop(shown, 32, 0, 256, 192), want);
}

}  // namespace
}  // namespace quennix::test
