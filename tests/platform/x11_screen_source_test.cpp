// The X11 duplication copies only what changed into the picture it filled last; any other picture
// must get the whole screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/x11_capture_device.h"
#include "platform/x11_screen_source.h"
#include "support/xvfb_display.h"
#include "x_test_painter.h"
// X11 last: its macros clash with the rest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrender.h>

namespace quennix {
namespace {

std::vector<uint8_t> Bytes(const FrameImage& image) {
  return std::vector<uint8_t>(image.data(), image.data() + size_t(image.stride()) * image.height());
}

// The display's duplication, with the device it runs on (which must outlive it).
struct Duplication {
  std::shared_ptr<CaptureDevice> device;
  std::unique_ptr<ScreenDuplication> dup;
  bool ok() const { return device && dup; }
};

Duplication Duplicate(const test::XvfbDisplay& xvfb) {
  Duplication d;
  uint32_t error = 0, code = 0;
  d.device = OpenX11CaptureDevice(xvfb.name(), error);
  if (d.device) d.dup = d.device->DuplicateOutput(0, code);
  return d;
}

// Acquires until a frame carries a picture change; bounded.
bool NextPictureFrame(ScreenDuplication& dup) {
  for (int i = 0; i < 250; ++i) {
    CaptureFrameInfo info;
    uint32_t code = 0;
    if (dup.AcquireNextFrame(16, info, code) == AcquireStatus::kOk && info.accumulatedFrames > 0) return true;
  }
  return false;
}

TEST(X11ScreenSourceTest, OnlyThePictureFilledLastGetsPartialCopies) {
  test::XvfbDisplay xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  painter.Fill(0, 0, 320, 240, 0x445566);
  uint32_t error = 0;
  auto device = OpenX11CaptureDevice(xvfb.name(), error);
  ASSERT_TRUE(device);
  uint32_t code = 0;
  auto dup = device->DuplicateOutput(0, code);
  ASSERT_TRUE(dup);

  FrameImagePtr kept = FrameImage::Create(320, 240);
  ASSERT_TRUE(NextPictureFrame(*dup));  // the first frame: the whole screen
  ASSERT_TRUE(dup->CopyFrameTo(*kept));
  EXPECT_EQ(Bytes(*kept), painter.ExpectedBgra(320, 240));

  // Two changes far apart in one frame.
  painter.Fill(2, 3, 5, 5, 0xFF0000);
  painter.PutPattern(300, 220, 20, 20, [](int x, int y) { return uint32_t(x * 9 + y * 1000); });
  ASSERT_TRUE(NextPictureFrame(*dup));
  ASSERT_TRUE(dup->CopyFrameTo(*kept));
  EXPECT_EQ(Bytes(*kept), painter.ExpectedBgra(320, 240));

  // A fresh picture after a small change still receives everything.
  painter.Fill(100, 100, 2, 2, 0x00FF00);
  ASSERT_TRUE(NextPictureFrame(*dup));
  FrameImagePtr fresh = FrameImage::Create(320, 240);
  ASSERT_TRUE(dup->CopyFrameTo(*fresh));
  EXPECT_EQ(Bytes(*fresh), painter.ExpectedBgra(320, 240));
  // A larger picture than the screen is refused.
  FrameImagePtr tooLarge = FrameImage::Create(322, 240);
  EXPECT_FALSE(dup->CopyFrameTo(*tooLarge));
}

// The changed areas come with the damage events: many small changes (more than are kept one by
// one), and changes drawn inside an area already damaged, must all reach the copy, inside the
// rectangles the frame reports.
TEST(X11ScreenSourceTest, ManyAndNestedChangesAllReachTheCopyInsideTheReportedRects) {
  test::XvfbDisplay xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  painter.Fill(0, 0, 320, 240, 0x101010);
  Duplication d = Duplicate(xvfb);
  ASSERT_TRUE(d.ok());
  FrameImagePtr kept = FrameImage::Create(320, 240);
  ASSERT_TRUE(NextPictureFrame(*d.dup));
  ASSERT_TRUE(d.dup->CopyFrameTo(*kept));

  const std::vector<std::function<void()>> cases = {
      [&] {  // 300 separate dots
        for (int i = 0; i < 300; ++i) painter.Fill((i * 37) % 318, (i * 7) % 238, 1, 1, 0xFF0000 + uint32_t(i));
      },
      [&] {  // a block, then changes inside it
        painter.Fill(40, 40, 100, 80, 0x00FF00);
        painter.Fill(60, 50, 10, 10, 0x0000FF);
        painter.PutPattern(90, 70, 30, 30, [](int x, int y) { return uint32_t(x * 5 + y * 300); });
      },
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const std::vector<uint8_t> before = Bytes(*kept);
    cases[c]();
    const std::vector<uint8_t> expected = painter.ExpectedBgra(320, 240);
    std::vector<ScreenRect> rects;
    for (int i = 0; i < 50 && Bytes(*kept) != expected; ++i) {
      CaptureFrameInfo info;
      uint32_t code = 0;
      if (d.dup->AcquireNextFrame(16, info, code) != AcquireStatus::kOk || info.accumulatedFrames == 0) continue;
      std::vector<ScreenRect> buffer(info.totalMetadataBufferSize / sizeof(ScreenRect) + 1);
      uint32_t bytes = 0;
      ASSERT_TRUE(d.dup->GetFrameDirtyRects(buffer, bytes));
      rects.insert(rects.end(), buffer.begin(), buffer.begin() + bytes / sizeof(ScreenRect));
      ASSERT_TRUE(d.dup->CopyFrameTo(*kept));
    }
    ASSERT_EQ(Bytes(*kept), expected);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const size_t at = (size_t(y) * 320 + x) * 4;
        if (std::equal(&before[at], &before[at + 4], &expected[at])) continue;
        const bool covered = std::any_of(rects.begin(), rects.end(), [&](const ScreenRect& r) {
          return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        });
        ASSERT_TRUE(covered) << "changed pixel " << x << "," << y << " outside every reported rect";
      }
    }
  }
}

// Acquires until a frame reports the pointer at (x, y); bounded.
bool PointerReportedAt(ScreenDuplication& dup, int32_t x, int32_t y) {
  for (int i = 0; i < 250; ++i) {
    CaptureFrameInfo info;
    uint32_t code = 0;
    if (dup.AcquireNextFrame(16, info, code) == AcquireStatus::kOk && info.lastMouseUpdateTime != 0 &&
        info.pointerX == x && info.pointerY == y)
      return true;
  }
  return false;
}

// The position is asked for only after motion: moves by a device (XTest, as input injection makes
// them) and warps by a program, which make no motion event, must both reach a frame. The frame
// reports the shape's top-left corner: the hot spot's place less the hot spot.
TEST(X11ScreenSourceTest, PointerMovesAndWarpsAreReported) {
  test::XvfbDisplay xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  painter.DefineCursor(16, 0xFFFFFF, 0x000000, 3, 4);
  Display* other = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(other, nullptr);
  Duplication duplication = Duplicate(xvfb);
  ASSERT_TRUE(duplication.ok());
  ScreenDuplication* dup = duplication.dup.get();
  ASSERT_TRUE(NextPictureFrame(*dup));

  const std::vector<std::pair<const char*, std::function<void(int, int)>>> movers = {
      {"device", [other](int x, int y) { XTestFakeMotionEvent(other, 0, x, y, 0); }},
      {"warp", [other](int x, int y) { XWarpPointer(other, None, DefaultRootWindow(other), 0, 0, 0, 0, x, y); }},
  };
  int step = 0;
  for (const auto& [name, move] : movers) {
    for (int i = 0; i < 3; ++i, ++step) {
      const int x = 20 + 37 * step, y = 10 + 19 * step;
      move(x, y);
      XSync(other, False);
      EXPECT_TRUE(PointerReportedAt(*dup, x - 3, y - 4)) << name << " to " << x << "," << y;
    }
  }
  XCloseDisplay(other);
}

// A new shape under a pointer that stays put moves the reported corner by the new hot spot, in
// the same frame that brings the shape.
TEST(X11ScreenSourceTest, ReportedCornerFollowsTheShapesHotSpot) {
  test::XvfbDisplay xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  painter.WarpPointer(100, 80);
  Duplication duplication = Duplicate(xvfb);
  ASSERT_TRUE(duplication.ok());
  ScreenDuplication* dup = duplication.dup.get();
  uint32_t code = 0;
  ASSERT_TRUE(NextPictureFrame(*dup));

  const struct { int size, hotX, hotY; } shapes[] = {{16, 0, 0}, {24, 11, 6}, {32, 31, 31}, {16, 2, 13}};
  for (const auto& shape : shapes) {
    painter.DefineCursor(shape.size, 0xFF0000, 0x00FF00, shape.hotX, shape.hotY);
    bool seen = false;
    for (int i = 0; i < 250 && !seen; ++i) {
      CaptureFrameInfo info;
      if (dup->AcquireNextFrame(16, info, code) != AcquireStatus::kOk || info.pointerShapeBufferSize == 0) continue;
      std::vector<uint8_t> bytes(info.pointerShapeBufferSize);
      PointerShapeInfo shapeInfo;
      uint32_t required = 0;
      ASSERT_TRUE(dup->GetFramePointerShape(bytes, required, shapeInfo));
      if (shapeInfo.width != uint32_t(shape.size) || shapeInfo.hotSpotX != shape.hotX ||
          shapeInfo.hotSpotY != shape.hotY)
        continue;
      seen = true;
      EXPECT_EQ(info.pointerX, 100 - shape.hotX) << shape.hotX << "," << shape.hotY;
      EXPECT_EQ(info.pointerY, 80 - shape.hotY) << shape.hotX << "," << shape.hotY;
    }
    EXPECT_TRUE(seen) << shape.hotX << "," << shape.hotY;
  }
}

// A window that shows the very shape it was sent (a viewer on this display) makes X announce a
// new cursor each time: a look already reported is no change and wakes no capture, or each shape
// sent would come back as a new one for ever. A look that differs is still reported.
TEST(X11ScreenSourceTest, ACursorShownAgainWithTheSameLookIsNoShapeChange) {
  test::XvfbDisplay xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  painter.WarpPointer(100, 80);
  painter.DefineCursor(16, 0xFF0000, 0x00FF00, 2, 3);
  Duplication duplication = Duplicate(xvfb);
  ASSERT_TRUE(duplication.ok());
  ScreenDuplication* dup = duplication.dup.get();
  uint32_t code = 0;
  ASSERT_TRUE(NextPictureFrame(*dup));
  // Frames with a shape among the next acquisitions, bounded.
  auto shapesReported = [&](int tries) {
    int shapes = 0;
    for (int i = 0; i < tries; ++i) {
      CaptureFrameInfo info;
      if (dup->AcquireNextFrame(16, info, code) == AcquireStatus::kOk && info.pointerShapeBufferSize != 0) ++shapes;
    }
    return shapes;
  };
  shapesReported(5);  // whatever the start left pending

  for (int i = 0; i < 5; ++i) painter.DefineCursor(16, 0xFF0000, 0x00FF00, 2, 3);  // new cursors, same look
  EXPECT_EQ(shapesReported(10), 0);
  painter.DefineCursor(16, 0x0000FF, 0x00FF00, 2, 3);
  EXPECT_EQ(shapesReported(10), 1);
  painter.DefineCursor(16, 0x0000FF, 0x00FF00, 5, 3);  // only the hot spot moves
  EXPECT_EQ(shapesReported(10), 1);
}

// X keeps cursor pixels premultiplied by their alpha; the shape travels with straight alpha, as
// the viewer blends it: a half-transparent pixel keeps its colour, not a darker one.
TEST(X11ScreenSourceTest, HalfTransparentCursorPixelsKeepTheirColour) {
  test::XvfbDisplay xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  Display* d = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  XWarpPointer(d, None, root, 0, 0, 0, 0, 100, 80);
  struct Pixel {
    uint32_t premultiplied;  // 0xAARRGGBB as X holds it
    uint8_t b, g, r, a;      // what the shape must carry
  };
  const Pixel pixels[] = {
      {0xFFC86432, 0x32, 0x64, 0xC8, 0xFF},  // opaque: unchanged
      {0x80643219, 0x32, 0x64, 0xC8, 0x80},  // half: 200, 100, 50 at alpha 128
      {0x40100804, 0x10, 0x20, 0x40, 0x40},  // a quarter
      {0x00000000, 0x00, 0x00, 0x00, 0x00},  // transparent
  };
  constexpr int kSize = 8;
  std::vector<uint32_t> argb(kSize * kSize);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = pixels[i % 4].premultiplied;
  const Pixmap pixmap = XCreatePixmap(d, root, kSize, kSize, 32);
  XImage* image = XCreateImage(d, nullptr, 32, ZPixmap, 0, reinterpret_cast<char*>(argb.data()), kSize, kSize, 32, 0);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, kSize, kSize);
  image->data = nullptr;  // owned by the vector
  XDestroyImage(image);
  const Picture picture = XRenderCreatePicture(d, pixmap, XRenderFindStandardFormat(d, PictStandardARGB32), 0, nullptr);
  const Cursor cursor = XRenderCreateCursor(d, picture, 0, 0);
  XDefineCursor(d, root, cursor);
  XSync(d, False);

  Duplication duplication = Duplicate(xvfb);
  ASSERT_TRUE(duplication.ok());
  CaptureFrameInfo info;
  uint32_t code = 0;
  ScreenDuplication* dup = duplication.dup.get();
  ASSERT_EQ(dup->AcquireNextFrame(100, info, code), AcquireStatus::kOk);  // the first frame brings the shape
  ASSERT_EQ(info.pointerShapeBufferSize, uint32_t(kSize * kSize * 4));
  std::vector<uint8_t> bytes(info.pointerShapeBufferSize);
  PointerShapeInfo shape;
  uint32_t required = 0;
  ASSERT_TRUE(dup->GetFramePointerShape(bytes, required, shape));
  for (size_t i = 0; i < 4; ++i) {
    const Pixel& want = pixels[i];
    const uint8_t* got = &bytes[i * 4];
    EXPECT_NEAR(got[0], want.b, 1) << i;
    EXPECT_NEAR(got[1], want.g, 1) << i;
    EXPECT_NEAR(got[2], want.r, 1) << i;
    EXPECT_EQ(got[3], want.a) << i;
  }
  XFreeCursor(d, cursor);
  XRenderFreePicture(d, picture);
  XFreeGC(d, gc);
  XFreePixmap(d, pixmap);
  XCloseDisplay(d);
}

TEST(X11ScreenSourceTest, MissingSharedMemoryRefusesDuplicationButNotTheCopier) {
  test::XvfbDisplay xvfb(320, 240, {"-extension", "MIT-SHM"});
  ASSERT_TRUE(xvfb.ok());
  test::XTestPainter painter(xvfb.name());
  painter.Fill(0, 0, 320, 240, 0x010203);
  uint32_t error = 0;
  auto device = OpenX11CaptureDevice(xvfb.name(), error);
  ASSERT_TRUE(device);
  uint32_t code = 0;
  EXPECT_EQ(device->DuplicateOutput(0, code), nullptr);
  EXPECT_EQ(code, kCaptureUnsupported + 1);
  auto copier = device->CreateScreenCopier(error);
  ASSERT_TRUE(copier);
  std::vector<uint8_t> pixels(320 * 240 * 4);
  ASSERT_TRUE(copier->Copy(pixels.data(), 320, 240, error));
  EXPECT_EQ(pixels, painter.ExpectedBgra(320, 240));
}

TEST(X11ScreenSourceTest, UnreachableDisplayGivesNoDevice) {
  uint32_t error = 0;
  EXPECT_EQ(OpenX11CaptureDevice(":65000", error), nullptr);
  EXPECT_NE(error, 0u);
}

}  // namespace
}  // namespace quennix
