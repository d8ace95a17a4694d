// Move detection on synthetic pictures: applying the reported moves to the previous picture in
// their order and then copying the reported dirty rectangles from the new one must give the new
// picture exactly, and the moves must cover what really moved.
#include "platform/move_detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "move_replay.h"

namespace quennix {
namespace {

constexpr uint32_t kW = 640, kH = 480;

uint32_t Text(int x, int y) {  // text-like rows: every pixel row differs from the others
  const uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
  return (v >> 7) % 5 == 0 ? 0x202020 : 0xF0F0F0;
}

void Draw(FrameImage& image, int x0, int y0, int w, int h, const std::function<uint32_t(int, int)>& colour) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const uint32_t px = colour(x - x0, y - y0) | 0xFF000000u;
      std::memcpy(image.row(uint32_t(y)) + size_t(x) * 4, &px, 4);
    }
}

struct Outcome {
  std::vector<CaptureMove> moves;
  std::vector<ScreenRect> dirty;
  bool exact = false;
  uint64_t dirtyPixels = 0, movedPixels = 0;
};

// before -> after, searched over area.
Outcome Detect(const std::function<void(FrameImage&)>& before, const std::function<void(FrameImage&)>& after,
               ScreenRect area, MoveDetector* kept = nullptr) {
  MoveDetector fresh;
  MoveDetector& detector = kept != nullptr ? *kept : fresh;
  auto previous = FrameImage::Create(kW, kH);
  before(*previous);
  auto image = FrameImage::Create(kW, kH);
  after(*image);
  auto viewer = FrameImage::Create(kW, kH);  // what the viewer holds: the previous picture
  *viewer = *previous;
  Outcome o;
  EXPECT_TRUE(detector.Detect(*previous, image->row(uint32_t(area.top)) + size_t(area.left) * 4, image->stride(),
                              area, o.moves, o.dirty));
  for (const CaptureMove& m : o.moves) {
    test::ApplyMove(*viewer, m);
    o.movedPixels += uint64_t(m.dest.right - m.dest.left) * (m.dest.bottom - m.dest.top);
  }
  for (const ScreenRect& r : o.dirty) {
    test::CopyRect(*viewer, *image, r);
    o.dirtyPixels += uint64_t(r.right - r.left) * (r.bottom - r.top);
  }
  o.exact = test::SamePicture(*viewer, *image);
  EXPECT_LE(o.moves.size(), MoveDetector::kMaxMoves);
  EXPECT_LE(o.dirty.size(), MoveDetector::kMaxDirtyRects);
  return o;
}

void Background(FrameImage& f) { Draw(f, 0, 0, kW, kH, [](int, int) { return 0x3A6EA5u; }); }

TEST(MoveDetectorTest, MovesAreExactAndCoverWhatMoved) {
  struct Case {
    const char* what;
    std::function<void(FrameImage&)> before, after;
    ScreenRect area;
    uint64_t minMoved;     // pixels the moves must cover at least
    uint64_t maxDirty;     // pixels left to send at most
  };
  auto terminal = [](int scroll) {
    return [scroll](FrameImage& f) {
      Background(f);
      Draw(f, 100, 50, 400, 320, [scroll](int x, int y) { return Text(x, y + scroll); });
    };
  };
  auto window = [](int x, int y) {
    return [x, y](FrameImage& f) {
      Background(f);
      Draw(f, x, y, 200, 150, [](int xx, int yy) { return yy < 20 ? 0x000080u : Text(xx, yy); });
    };
  };
  const Case cases[] = {
      {"a region scrolled up by one 16-pixel text row", terminal(0), terminal(16), {100, 50, 500, 370}, 400 * 300,
       400 * 16},
      {"a region scrolled down by 16 pixels", terminal(16), terminal(0), {100, 50, 500, 370}, 400 * 300, 400 * 16},
      {"the damage is wider than the scrolled region", terminal(0), terminal(16), {0, 0, 640, 480}, 400 * 300,
       400 * 16},
      {"a window dragged by (37, 23) over a plain background", window(100, 100), window(137, 123),
       {100, 100, 337, 273}, 200 * 140, 237 * 173 - 200 * 150 + 64 * 64},
      {"a window dragged left and up", window(300, 200), window(250, 170), {250, 170, 500, 350}, 200 * 140,
       250 * 180 - 200 * 150 + 64 * 64},
      {"new content does not move", Background, terminal(0), {100, 50, 500, 370}, 0, 400 * 320},
      {"nothing changed", terminal(0), terminal(0), {100, 50, 500, 370}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Detect(c.before, c.after, c.area);
    EXPECT_TRUE(o.exact);
    EXPECT_GE(o.movedPixels, c.minMoved);
    EXPECT_LE(o.dirtyPixels, c.maxDirty + 16 * 2 * 500);  // block rounding along the edges
    if (c.minMoved == 0) {
      EXPECT_TRUE(o.moves.empty());
    }
  }
}

// One detector over a sequence of frames, as the capture keeps it: a change of direction or of
// kind after a run of equal moves is still found.
TEST(MoveDetectorTest, SequenceOfDifferentMovesWithOneDetector) {
  auto terminal = [](int scroll) {
    return [scroll](FrameImage& f) {
      Background(f);
      Draw(f, 100, 50, 400, 320, [scroll](int x, int y) { return Text(x, y + scroll); });
    };
  };
  const int scrolls[] = {0, 16, 32, 48, 32, 0, 40};
  MoveDetector detector;
  for (size_t i = 1; i < std::size(scrolls); ++i) {
    SCOPED_TRACE(testing::Message() << scrolls[i - 1] << " -> " << scrolls[i]);
    const Outcome o = Detect(terminal(scrolls[i - 1]), terminal(scrolls[i]), {100, 50, 500, 370}, &detector);
    EXPECT_TRUE(o.exact);
    EXPECT_GE(o.movedPixels, 400u * (320 - uint64_t(std::abs(scrolls[i] - scrolls[i - 1]))) * 9 / 10);
  }
}

TEST(MoveDetectorTest, RepeatedRowsAndStripesStayExact) {
  // Stripes repeat every 8 rows: many offsets fit, any reported move must still be exact.
  auto stripes = [](int shift) {
    return [shift](FrameImage& f) {
      Draw(f, 0, 0, kW, kH, [shift](int x, int y) { return ((y + shift) / 4) % 2 ? 0xFFFFFFu : uint32_t(x & 0xFF); });
    };
  };
  for (int shift : {1, 4, 8, 13}) {
    SCOPED_TRACE(shift);
    EXPECT_TRUE(Detect(stripes(0), stripes(shift), {0, 0, int(kW), int(kH)}).exact);
  }
}

TEST(MoveDetectorTest, AreasItCannotSearchAreRefused) {
  auto image = FrameImage::Create(kW, kH);
  MoveDetector detector;
  std::vector<CaptureMove> moves{CaptureMove{}};
  std::vector<ScreenRect> dirty{ScreenRect{}};
  const ScreenRect refused[] = {{10, 10, 10, 20}, {0, 0, int(kW) + 2, 10}, {-1, 0, 10, 10}};
  for (const ScreenRect& r : refused) {
    EXPECT_FALSE(detector.Detect(*image, image->data(), image->stride(), r, moves, dirty));
    EXPECT_TRUE(moves.empty());
    EXPECT_TRUE(dirty.empty());
  }
}

}  // namespace
}  // namespace quennix
