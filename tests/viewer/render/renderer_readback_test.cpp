// The renderer on a real X server with Mesa: what it presents, read back from the window.
#include <algorithm>
#include <cmath>

#include "viewer/bgra_canvas.h"
// Last: it brings Xlib's macros.
#include "render_test_display.h"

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

// Per axis, the weight of each source texel in each target pixel.
using AxisWeights = std::vector<std::vector<std::pair<int, double>>>;

// The exact box average of each target pixel's footprint (the area filter's result).
AxisWeights BoxWeights(int source, int target) {
  const double r = double(source) / target;
  AxisWeights w(target);
  for (int i = 0; i < target; ++i) {
    for (int j = 0; j < source; ++j) {
      const double overlap = std::min(j + 1.0, (i + 1) * r) - std::max(double(j), i * r);
      if (overlap > 0) w[i].push_back({j, overlap / r});
    }
  }
  return w;
}

// A bilinear sample at each target pixel's centre, edges clamped.
AxisWeights BilinearWeights(int source, int target) {
  AxisWeights w(target);
  for (int i = 0; i < target; ++i) {
    const double t = (i + 0.5) * source / target - 0.5;
    const int j0 = int(std::floor(t));
    const double f = t - j0;
    w[i].push_back({std::clamp(j0, 0, source - 1), 1 - f});
    w[i].push_back({std::clamp(j0 + 1, 0, source - 1), f});
  }
  return w;
}

RenderPicture Resample(const RenderPicture& src, int width, int height, const AxisWeights& wx, const AxisWeights& wy) {
  RenderPicture out{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (const auto& [sy, ky] : wy[y])
          for (const auto& [sx, kx] : wx[x]) sum += kx * ky * src.At(sx, sy)[c];
        out.bgra[(size_t(y) * width + x) * 4 + c] = uint8_t(std::lround(std::clamp(sum, 0.0, 255.0)));
      }
    }
  }
  return out;
}

// Gradients with sharp edges that do not line up with the filters' footprints.
RenderPicture ScalingPicture(int width, int height) {
  return MakePicture(width, height, [&](int x, int y) {
    const uint32_t checker = ((x / 3 + y / 3) % 2) * 200;
    return (uint32_t(x * 255 / width) << 16) | (uint32_t(y * 255 / height) << 8) | checker;
  });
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

  // Frames present only what changed; a window shown again gets the whole picture back.
  window_->hide();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  window_->show();
  EXPECT_TRUE(WaitForWindow(
      [&](const RenderPicture& p) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return MaxDifference(Crop(p, 32, 0, 256, 192), want) == 0;
      },
      &shown))
      << "after showing again: max difference " << MaxDifference(Crop(shown, 32, 0, 256, 192), want);
}

// The GPU's filtering works in fixed point; a few levels of difference are its rounding.
constexpr int kFilterTolerance = 3;

TEST_F(RendererReadbackTest, ScaledPictureMatchesTheAreaFilterWhenShrunkAndBilinearWhenEnlarged) {
  StartRenderer(160, 120);
  struct Case {
    const char* what;
    int desktopWidth, desktopHeight;
    AxisWeights (*weights)(int, int);
  } cases[] = {
      {"shrunk to 0.625", 256, 192, BoxWeights},
      {"enlarged twice", 80, 60, BilinearWeights},
  };
  for (const Case& c : cases) {
    const RenderPicture canvas = ScalingPicture(c.desktopWidth, c.desktopHeight);
    const RenderPicture want = Resample(canvas, 160, 120, c.weights(c.desktopWidth, 160), c.weights(c.desktopHeight, 120));
    ShowCanvas(canvas);
    RenderPicture shown;
    EXPECT_TRUE(WaitForWindow([&](const RenderPicture& p) { return MaxDifference(p, want) <= kFilterTolerance; }, &shown))
        << c.what << ": max difference " << MaxDifference(shown, want);
  }
}

// The remote-session window resized under a desktop of another shape: each size shows the whole
// desktop letterboxed at that size, and later frames that present only a cell land in the right place.
TEST_F(RendererReadbackTest, ResizedWindowShowsTheWholeDesktopAtItsNewSize) {
  StartRenderer(320, 180);
  const RenderPicture canvas = ScalingPicture(320, 200);
  ShowCanvas(canvas);
  struct Step {
    const char* what;
    int width, height;
    int boxX, boxWidth, boxHeight;  // the letterbox; its top is the window's
  } steps[] = {
      {"first size, shrunk to 0.9", 320, 180, 16, 288, 180},
      {"taller and wider, 1:1", 400, 200, 40, 320, 200},
      {"smaller, halved", 160, 100, 0, 160, 100},
      {"larger again, 1:1", 360, 200, 20, 320, 200},
  };
  for (const Step& s : steps) {
    ResizeWindow(s.width, s.height);
    const RenderPicture want =
        s.boxWidth == 320 ? canvas
                          : Resample(canvas, s.boxWidth, s.boxHeight, BoxWeights(320, s.boxWidth), BoxWeights(200, s.boxHeight));
    const int tolerance = s.boxWidth == 320 ? 0 : kFilterTolerance;
    RenderPicture shown;
    const auto barBlack = [&](const RenderPicture& p, int x, int w) { return w == 0 || IsBlack(Crop(p, x, 0, w, s.height)); };
    const auto right = [&](const RenderPicture& p) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return p.width == s.width && MaxDifference(Crop(p, s.boxX, 0, s.boxWidth, s.boxHeight), want) <= tolerance &&
             barBlack(p, 0, s.boxX) && barBlack(p, s.boxX + s.boxWidth, s.width - s.boxX - s.boxWidth);
    };
    EXPECT_TRUE(WaitForWindow(right, &shown))
        << s.what << ": max difference " << MaxDifference(Crop(shown, s.boxX, 0, s.boxWidth, s.boxHeight), want);
  }
  // At 1:1 after the resizes, one changed cell is drawn and presented alone, in its place.
  const RenderPicture cell = NoisePicture(64, 64, 4);
  ASSERT_TRUE(renderer_.UpdateDesktopRect(cell.bgra.data(), 128, 64, 64, 64, 320, 200, false));
  ASSERT_TRUE(renderer_.UpdateDesktopRect(nullptr, 0, 0, 0, 0, 320, 200, true));
  BgraCanvas expected(320, 200);
  expected.Paint(canvas.bgra.data(), 0, 0, 320, 200);
  expected.Paint(cell.bgra.data(), 128, 64, 64, 64);
  const RenderPicture want{320, 200, expected.pixels()};
  RenderPicture shown;
  EXPECT_TRUE(WaitForWindow([&](const RenderPicture& p) { return MaxDifference(Crop(p, 20, 0, 320, 200), want) == 0; },
                            &shown))
      << "cell after the resizes: max difference " << MaxDifference(Crop(shown, 20, 0, 320, 200), want);
}

TEST_F(RendererReadbackTest, OverlappingMovesMatchTheInMemoryCanvas) {
  StartRenderer(256, 128);
  const RenderPicture canvas = NoisePicture(256, 128, 3);
  BgraCanvas expected(256, 128);
  expected.Paint(canvas.bgra.data(), 0, 0, 256, 128);
  ASSERT_TRUE(renderer_.UpdateDesktopRect(canvas.bgra.data(), 0, 0, 256, 128, 256, 128, false));
  const MoveRect moves[] = {
      {0, 0, 16, 8, 128, 64},     // down and right over itself
      {100, 50, 90, 40, 100, 60},  // up and left over itself
      {0, 64, 0, 0, 256, 64},      // a whole band straight up
  };
  for (const MoveRect& m : moves) {
    ASSERT_TRUE(renderer_.ApplyMoveRect(m.srcX, m.srcY, m.width, m.height, m.dstX, m.dstY));
    ASSERT_TRUE(expected.Move(m));
  }
  EXPECT_FALSE(renderer_.ApplyMoveRect(0, 0, 0, 10, 5, 5)) << "empty";
  EXPECT_FALSE(renderer_.ApplyMoveRect(200, 0, 57, 10, 0, 0)) << "source past the right edge";
  EXPECT_FALSE(renderer_.ApplyMoveRect(0, 0, 10, 10, 0, 119)) << "destination past the bottom";
  ASSERT_TRUE(renderer_.UpdateDesktopRect(nullptr, 0, 0, 0, 0, 256, 128, true));
  const RenderPicture want{256, 128, expected.pixels()};
  RenderPicture shown;
  EXPECT_TRUE(WaitForWindow([&](const RenderPicture& p) { return MaxDifference(p, want) == 0; }, &shown))
      << "max difference " << MaxDifference(shown, want);
}

// Luma per 64-pixel column band (chroma neutral), and the grey each must give.
TEST_F(RendererReadbackTest, VideoCellsConvertStudioRangeNv12ToFullRange) {
  const uint8_t luma[] = {16, 235, 126, 5, 250};
  const uint8_t grey[] = {0, 255, 128, 0, 255};
  const int w = 64 * 5, h = 64;
  StartRenderer(w, h);
  std::vector<uint8_t> nv12(size_t(w) * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) nv12[size_t(y) * w + x] = luma[x / 64];
  const std::vector<uint8_t> allVideo(5, 0);
  ASSERT_TRUE(renderer_.UpdateLosslessMask(allVideo.data(), 5, 1, w, h));
  ASSERT_TRUE(renderer_.UploadVideoFrame(nv12.data(), w, h));
  RenderPicture shown;
  const auto greysRight = [&](const RenderPicture& p) {
    for (int band = 0; band < 5; ++band) {
      const uint8_t* px = p.At(band * 64 + 32, 32);
      for (int c = 0; c < 3; ++c)
        if (std::abs(px[c] - grey[band]) > 1) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitForWindow(greysRight, &shown));
  for (int band = 0; band < 5; ++band) {
    const uint8_t* px = shown.At(band * 64 + 32, 32);
    EXPECT_EQ(grey[band], px[2]) << "luma " << int(luma[band]) << " (G " << int(px[1]) << ", B " << int(px[0]) << ")";
  }
  // Odd sizes: chroma rows of w bytes, each copy within the frame's own bytes.
  const uint32_t oddW = 65, oddH = 33;
  const std::vector<uint8_t> odd(oddW * oddH + (oddH >> 1) * oddW, 128);
  EXPECT_TRUE(renderer_.UploadVideoFrame(odd.data(), oddW, oddH));
  EXPECT_FALSE(renderer_.UploadVideoFrame(odd.data(), 1, oddH)) << "too narrow";
}

// Four cells, the second showing video (black) over a stale red canvas, shrunk by about 1.5: the
// area filter of the lossless cell beside it must not reach into the stale pixels.
TEST_F(RendererReadbackTest, ShrunkLosslessCellNextToVideoIsFilteredWithinItself) {
  StartRenderer(171, 43);
  const RenderPicture canvas = MakePicture(256, 64, [](int x, int) { return x / 64 == 1 ? 0xFF0000 : 0xFFFFFF; });
  ShowCanvas(canvas);
  const uint8_t mask[] = {1, 0, 1, 1};
  ASSERT_TRUE(renderer_.UpdateLosslessMask(mask, 4, 1, 256, 64));
  // Half-size video: luma is enlarged with Catmull-Rom, which keeps a flat black flat.
  std::vector<uint8_t> nv12(128 * 32 * 3 / 2, 128);
  std::fill(nv12.begin(), nv12.begin() + 128 * 32, 16);
  ASSERT_TRUE(renderer_.UploadVideoFrame(nv12.data(), 128, 32));
  RenderPicture shown;
  // Target pixel 42 covers canvas x 62.9 .. 64.4, across the border of the first cell.
  const auto right = [](const RenderPicture& p) {
    const uint8_t* edge = p.At(42, 20);
    const uint8_t* video = p.At(64, 20);
    return edge[0] >= 250 && edge[1] >= 250 && edge[2] >= 250 && video[0] <= 2 && video[1] <= 2 && video[2] <= 2;
  };
  EXPECT_TRUE(WaitForWindow(right, &shown)) << "edge of the lossless cell " << int(shown.At(42, 20)[0]) << ","
                                            << int(shown.At(42, 20)[1]) << "," << int(shown.At(42, 20)[2])
                                            << "; video " << int(shown.At(64, 20)[2]);
}

TEST_F(RendererReadbackTest, CellsOfAFrameCostOnePresentAtItsEnd) {
  StartRenderer(128, 64);
  ShowCanvas(MakePicture(128, 64, [](int, int) { return 0x101010; }));
  ASSERT_TRUE(WaitForPresents(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int before = presents_.load();
  const RenderPicture cell = MakePicture(16, 16, [](int, int) { return 0xFF8000; });
  for (uint32_t x = 0; x < 128; x += 16) ASSERT_TRUE(renderer_.UpdateDesktopRect(cell.bgra.data(), x, 0, 16, 16, 128, 64, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(before, presents_.load()) << "cells alone do not wake the render thread";
  ASSERT_TRUE(renderer_.UpdateDesktopRect(nullptr, 0, 0, 0, 0, 128, 64, true));
  EXPECT_TRUE(WaitForPresents(before + 1));
  ASSERT_TRUE(renderer_.UpdateDesktopRect(nullptr, 0, 0, 0, 0, 128, 64, true)) << "a request with nothing changed";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(before + 1, presents_.load());
  EXPECT_TRUE(WaitForWindow([](const RenderPicture& p) { return p.At(120, 8)[2] == 0xFF && p.At(8, 40)[2] == 0x10; }));
}

// Until no frame has been presented for 100 ms (bounded).
void WaitUntilNoPresents(const std::atomic<int>& presents) {
  for (int i = 0; i < 50; ++i) {
    const int seen = presents.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (presents.load() == seen) return;
  }
}

// A frame that follows a small change draws only around it, whatever the program: a stain put on
// the window from outside, far from the change, stays; and what the frame drew equals the whole
// picture drawn anew (the window shown again), pixel for pixel.
TEST_F(RendererReadbackTest, SmallChangesRedrawOnlyAroundThemselvesAndMatchAWholeRedraw) {
  struct Case {
    const char* what;
    int windowWidth, windowHeight;
    bool video;
  } cases[] = {
      {"1:1, the canvas alone", 256, 192, false},
      {"shrunk by 0.625", 160, 120, false},
      {"enlarged by 1.5", 384, 288, false},
      {"lossless cells beside video, 1:1", 256, 192, true},
      {"lossless cells beside video, shrunk", 160, 120, true},
  };
  // A video picture, once shown, stays: the cases without video come first.
  StartRenderer(cases[0].windowWidth, cases[0].windowHeight);
  const auto stained = [](const RenderPicture& p, int height) {
    const uint8_t* px = p.At(3, height - 3);
    return px[0] == 0xFF && px[1] == 0 && px[2] == 0xFF;
  };
  for (const Case& c : cases) {
    ResizeWindow(c.windowWidth, c.windowHeight);
    const int shown = presents_.load();
    ShowCanvas(ScalingPicture(256, 192));
    // Cell column 3 shows video, a flat mid-grey; the rest is lossless.
    const uint8_t mask[] = {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0};
    std::vector<uint8_t> nv12(size_t(256) * 192 * 3 / 2, 128);
    if (c.video) {
      ASSERT_TRUE(renderer_.UpdateLosslessMask(mask, 4, 3, 256, 192));
      ASSERT_TRUE(renderer_.UploadVideoFrame(nv12.data(), 256, 192));
    }
    ASSERT_TRUE(WaitForPresents(shown + 1));
    WaitUntilNoPresents(presents_);
    // The first frame after a new size may swap, which leaves the next one nothing to keep.
    const RenderPicture settle = NoisePicture(8, 8, 5);
    const int settled = presents_.load();
    ASSERT_TRUE(renderer_.UpdateDesktopRect(settle.bgra.data(), 0, 0, 8, 8, 256, 192, true));
    ASSERT_TRUE(WaitForPresents(settled + 1));
    WaitUntilNoPresents(presents_);
    const RenderPicture before = ReadWindow();

    Display* x = QtTestDisplay::Get().x();
    GC gc = XCreateGC(x, static_cast<::Window>(window_->winId()), 0, nullptr);
    XSetForeground(x, gc, 0xFF00FF);
    XFillRectangle(x, static_cast<::Window>(window_->winId()), gc, 0, c.windowHeight - 8, 8, 8);
    XFreeGC(x, gc);
    XSync(x, False);

    // A change off the cell grid and, with video, a new video picture.
    const int presented = presents_.load();
    const RenderPicture cell = NoisePicture(37, 29, 7);
    ASSERT_TRUE(renderer_.UpdateDesktopRect(cell.bgra.data(), 101, 21, 37, 29, 256, 192, false));
    ASSERT_TRUE(renderer_.UpdateDesktopRect(nullptr, 0, 0, 0, 0, 256, 192, true));
    if (c.video) {
      std::fill(nv12.begin(), nv12.begin() + 256 * 192, 200);
      ASSERT_TRUE(renderer_.UploadVideoFrame(nv12.data(), 256, 192));
    }
    ASSERT_TRUE(WaitForPresents(presented + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const RenderPicture partial = ReadWindow();
    EXPECT_GT(MaxDifference(partial, before), 0) << c.what << ": the change is shown";
    EXPECT_TRUE(stained(partial, c.windowHeight)) << c.what << ": the far stain was drawn over";

    window_->hide();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    window_->show();
    RenderPicture whole;
    const auto sameOutsideTheStain = [&](const RenderPicture& p) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (p.width != partial.width || p.height != partial.height || stained(p, c.windowHeight)) return false;
      for (int row = 0; row < p.height; ++row)
        for (int col = 0; col < p.width; ++col) {
          if (col < 8 && row >= c.windowHeight - 8) continue;
          if (std::memcmp(p.At(col, row), partial.At(col, row), 3) != 0) return false;
        }
      return true;
    };
    EXPECT_TRUE(WaitForWindow(sameOutsideTheStain, &whole))
        << c.what << ": a whole redraw differs from the partial frame by up to " << MaxDifference(whole, partial);
  }
}

// Frames that keep coming faster than 8 ms apart are presented at most once per 8 ms, and the last
// one is on the window in the end.
TEST_F(RendererReadbackTest, AFloodOfFramesIsPresentedAtMostOncePer8Ms) {
  StartRenderer(128, 64);
  ShowCanvas(MakePicture(128, 64, [](int, int) { return 0x101010; }));
  ASSERT_TRUE(WaitForPresents(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int before = presents_.load();
  const auto start = std::chrono::steady_clock::now();
  uint8_t shade = 0;
  for (int i = 0; i < 300; ++i) {
    const RenderPicture cell = MakePicture(16, 16, [&](int, int) { return uint32_t(shade) << 16; });
    ++shade;
    ASSERT_TRUE(renderer_.UpdateDesktopRect(cell.bgra.data(), 16 * (i % 8), 0, 16, 16, 128, 64, false));
    ASSERT_TRUE(renderer_.UpdateDesktopRect(nullptr, 0, 0, 0, 0, 128, 64, true));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const uint8_t last = uint8_t(shade - 1);
  EXPECT_TRUE(WaitForWindow([&](const RenderPicture& p) { return p.At(16 * (299 % 8) + 8, 8)[2] == last; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const int presented = presents_.load() - before;
  EXPECT_GE(presented, 1);
  EXPECT_LE(presented, int(ms / 8.0) + 1) << presented << " presents in " << ms << " ms";
}

// Changes shown at 1:1 (where a software rasteriser's window takes the canvas as it is) are in the
// scaled picture after a resize, and changes made while scaled are there back at 1:1.
TEST_F(RendererReadbackTest, ChangesAtOneToOneAndScaledReachEachOther) {
  StartRenderer(256, 192);
  const RenderPicture canvas = ScalingPicture(256, 192);
  ShowCanvas(canvas);
  BgraCanvas expected(256, 192);
  expected.Paint(canvas.bgra.data(), 0, 0, 256, 192);
  struct Step {
    const char* what;
    int width, height;
    uint32_t x, y;  // where a 40 x 30 cell changes at this size
  } steps[] = {
      {"1:1", 256, 192, 30, 40},
      {"shrunk by 0.625", 160, 120, 150, 100},
      {"1:1 again", 256, 192, 200, 10},
      {"shrunk again", 160, 120, 0, 0},
  };
  uint32_t seed = 10;
  for (const Step& s : steps) {
    ResizeWindow(s.width, s.height);
    const RenderPicture cell = NoisePicture(40, 30, ++seed);
    ASSERT_TRUE(renderer_.UpdateDesktopRect(cell.bgra.data(), s.x, s.y, 40, 30, 256, 192, false));
    ASSERT_TRUE(renderer_.UpdateDesktopRect(nullptr, 0, 0, 0, 0, 256, 192, true));
    expected.Paint(cell.bgra.data(), s.x, s.y, 40, 30);
    const RenderPicture full{256, 192, expected.pixels()};
    const bool oneToOne = s.width == 256;
    const RenderPicture want =
        oneToOne ? full : Resample(full, s.width, s.height, BoxWeights(256, s.width), BoxWeights(192, s.height));
    RenderPicture shown;
    EXPECT_TRUE(WaitForWindow(
        [&](const RenderPicture& p) {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
          return MaxDifference(p, want) <= (oneToOne ? 0 : kFilterTolerance);
        },
        &shown))
        << s.what << ": max difference " << MaxDifference(shown, want);
  }
}

TEST_F(RendererReadbackTest, LetterboxBelowOnePixelDrawsNothing) {
  StartRenderer(200, 100);
  ShowCanvas(MakePicture(200, 100, [](int, int) { return 0x3060A0; }));
  ASSERT_TRUE(WaitForPresents(1));
  ASSERT_GE(renderer_.MaxTextureSize(), 4000u);
  // 4000 x 10 in 200 x 100: scale 0.05, half a pixel high.
  const int before = presents_.load();
  ShowCanvas(MakePicture(4000, 10, [](int, int) { return 0xFFFFFF; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(before, presents_.load());
  const RenderPicture still = ReadWindow();
  EXPECT_EQ(0x30, still.At(100, 50)[2]) << "the last picture stays";
  // A drawable desktop presents again.
  ShowCanvas(MakePicture(100, 50, [](int, int) { return 0x00FF00; }));
  EXPECT_TRUE(WaitForPresents(before + 1));
}

}  // namespace
}  // namespace quennix::test
