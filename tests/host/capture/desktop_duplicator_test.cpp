// The duplicator's decisions against a scripted device (see fake_capture_device_for_test.h for why).
#include "host/capture/desktop_duplicator.h"
#include "core/stats/session_stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/fake_capture_device_for_test.h"

namespace quennix {
namespace {

using test::FakeCaptureState;
using test::FakeFrame;

constexpr ScreenRect kWhole{0, 0, 640, 480};

FakeFrame PictureFrame(std::vector<ScreenRect> dirty = {}, std::vector<CaptureMove> moves = {}) {
  FakeFrame f;
  f.info.accumulatedFrames = 1;
  f.dirty = std::move(dirty);
  f.moves = std::move(moves);
  return f;
}

struct Rig {
  Rig() : state(std::make_shared<FakeCaptureState>()), dup(test::FakeDeviceFactory(state)) {}
  uint64_t Losses() const { return SessionStats::Instance().duplicationAccessLost.load() - lossesBefore; }
  std::shared_ptr<FakeCaptureState> state;
  DesktopDuplicator dup;
  uint64_t lossesBefore = SessionStats::Instance().duplicationAccessLost.load();
};

TEST(DesktopDuplicatorTest, RectangleRulesOfOneFrame) {
  auto move = [](int sx, int sy, ScreenRect d) { return CaptureMove{sx, sy, d}; };
  struct Case {
    const char* name;
    FakeFrame frame;
    bool force;
    std::vector<ScreenRect> dirty;
    std::vector<MoveRect> moves;
  } cases[] = {
      {"accumulated frames, no rectangles", PictureFrame(), false, {kWhole}, {}},
      {"forced, no change", [] { FakeFrame f; f.info.lastMouseUpdateTime = 5; return f; }(), true, {kWhole}, {}},
      {"pointer only", [] { FakeFrame f; f.info.lastMouseUpdateTime = 5; return f; }(), false, {}, {}},
      {"dirty rectangles kept in order", PictureFrame({{10, 10, 20, 20}, {0, 0, 1, 1}}), false,
       {{10, 10, 20, 20}, {0, 0, 1, 1}}, {}},
      {"a valid move", PictureFrame({}, {move(0, 0, {100, 50, 200, 90})}), false, {}, {{0, 0, 100, 50, 100, 40}}},
      {"move from a negative source", PictureFrame({}, {move(-1, 0, {100, 50, 200, 90})}), false,
       {{100, 50, 200, 90}}, {}},
      {"move of zero width", PictureFrame({}, {move(0, 0, {100, 50, 100, 90})}), false, {{100, 50, 100, 90}}, {}},
      {"move whose source reaches past 65535", PictureFrame({}, {move(65500, 0, {0, 0, 100, 10})}), false,
       {{0, 0, 100, 10}}, {}},
      {"failed move query", [] { FakeFrame f = PictureFrame({{1, 1, 2, 2}}); f.moveQueryFails = true; return f; }(),
       false, {kWhole, {1, 1, 2, 2}}, {}},
      // Without the dirty rectangles the moves alone would lose the frame's changes.
      {"failed dirty query beside a move",
       [&] {
         FakeFrame f = PictureFrame({{1, 1, 2, 2}}, {move(0, 0, {10, 0, 20, 10})});
         f.dirtyQueryFails = true;
         return f;
       }(),
       false, {kWhole}, {{0, 0, 10, 0, 10, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.dup.Initialize());
    rig.state->frames.push_back(c.frame);
    CapturedFrame frame;
    ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, c.force));
    EXPECT_EQ(frame.dirtyRects, c.dirty);
    EXPECT_EQ(frame.moveRects, c.moves);
    EXPECT_EQ(frame.cpuPixels, nullptr);
  }
}

TEST(DesktopDuplicatorTest, PointerOnlyFrameKeepsThePictureTime) {
  Rig rig;
  ASSERT_TRUE(rig.dup.Initialize());
  CapturedFrame frame;
  rig.state->frames.push_back(PictureFrame());
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  const int64_t pictureTime = frame.captureTimeUs;
  ASSERT_NE(pictureTime, 0);
  FakeFrame pointer;
  pointer.info.lastMouseUpdateTime = 9;
  pointer.info.pointerX = 17, pointer.info.pointerY = -3, pointer.info.pointerVisible = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  rig.state->frames.push_back(pointer);
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(frame.pointerUpdated, 1);
  EXPECT_EQ(frame.cursor.x, 17);
  EXPECT_EQ(frame.cursor.y, -3);
  EXPECT_EQ(frame.cursor.visible, 1);
  EXPECT_TRUE(frame.dirtyRects.empty());
  EXPECT_EQ(frame.captureTimeUs, pictureTime);
  // A frame without pointer information clears the flag but keeps the last pointer fields.
  rig.state->frames.push_back(PictureFrame());
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(frame.pointerUpdated, 0);
  EXPECT_EQ(frame.cursor.x, 17);
  EXPECT_GT(frame.captureTimeUs, pictureTime);
}

TEST(DesktopDuplicatorTest, OddPictureIsHandedOnAtTheEvenSize) {
  Rig rig;
  rig.state->width = 1367, rig.state->height = 769;
  ASSERT_TRUE(rig.dup.Initialize());
  EXPECT_EQ(rig.dup.width(), 1366u);
  EXPECT_EQ(rig.dup.height(), 768u);
  FakeFrame f = PictureFrame({{1300, 700, 1367, 769}});
  f.info.imageWidth = 1367, f.info.imageHeight = 769;
  rig.state->frames.push_back(f);
  CapturedFrame frame;
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(frame.width, 1366);
  EXPECT_EQ(frame.height, 768);
  EXPECT_EQ(frame.texture->width(), 1366u);
  EXPECT_EQ(frame.texture->height(), 768u);
  EXPECT_EQ(frame.dirtyRects, (std::vector<ScreenRect>{{1300, 700, 1366, 768}}));
}

TEST(DesktopDuplicatorTest, TimeoutLeavesTheFrameAloneUnlessForced) {
  Rig rig;
  ASSERT_TRUE(rig.dup.Initialize());
  CapturedFrame frame;
  rig.state->frames.push_back(PictureFrame());
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  const CapturedFrame before = frame;
  EXPECT_FALSE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(frame.captureTimeUs, before.captureTimeUs);
  EXPECT_EQ(frame.texture, before.texture);
  EXPECT_EQ(frame.dirtyRects, before.dirtyRects);

  // Forced: a one-off plain copy on the same device.
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, true));
  EXPECT_NE(frame.cpuPixels, nullptr);
  EXPECT_EQ(frame.dirtyRects, std::vector<ScreenRect>{kWhole});
  EXPECT_EQ(frame.texture->data()[0], rig.state->screenPixel);
  EXPECT_EQ(frame.cursor.x, 11);
  EXPECT_FALSE(rig.dup.gdiMode());
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, true));
  EXPECT_TRUE(frame.dirtyRects.empty());  // the plain copy compares with its previous copy
}

TEST(DesktopDuplicatorTest, AccessLossRecreatesAtOnceThenBacksOff) {
  Rig rig;
  ASSERT_TRUE(rig.dup.Initialize());
  ASSERT_EQ(rig.state->duplicateCalls, 1);
  CapturedFrame frame;
  FakeFrame lost;
  lost.status = AcquireStatus::kAccessLost;
  rig.state->frames.push_back(lost);
  EXPECT_FALSE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(rig.Losses(), 1u);

  // The next call re-creates at once; it fails, so no new attempt for 250 ms.
  rig.state->duplicateFails = true;
  EXPECT_FALSE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(rig.state->duplicateCalls, 2);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(rig.state->duplicateCalls, 2);
  // A caller that insists still gets a picture, by plain copy.
  EXPECT_TRUE(rig.dup.CaptureFrame(16, frame, true));
  EXPECT_NE(frame.cpuPixels, nullptr);
  EXPECT_EQ(rig.state->duplicateCalls, 2);

  std::this_thread::sleep_for(std::chrono::milliseconds(260));
  rig.state->duplicateFails = false;
  rig.state->frames.push_back(PictureFrame());
  EXPECT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(rig.state->duplicateCalls, 3);
  EXPECT_EQ(frame.cpuPixels, nullptr);
  EXPECT_EQ(rig.Losses(), 1u);
}

// A screen of a new size arrives as a loss; the re-created duplication has the new size and the
// frame's old picture is replaced.
TEST(DesktopDuplicatorTest, SizeChangeThroughLossAndRecreation) {
  Rig rig;
  ASSERT_TRUE(rig.dup.Initialize());
  CapturedFrame frame;
  rig.state->frames.push_back(PictureFrame());
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  const FrameImagePtr old = frame.texture;
  FakeFrame lost;
  lost.status = AcquireStatus::kAccessLost;
  rig.state->frames.push_back(lost);
  EXPECT_FALSE(rig.dup.CaptureFrame(16, frame, false));
  rig.state->width = 1281, rig.state->height = 721;
  rig.state->frames.push_back(PictureFrame());
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(rig.dup.width(), 1280u);
  EXPECT_EQ(rig.dup.height(), 720u);
  EXPECT_EQ(frame.width, 1280);
  EXPECT_NE(frame.texture, old);
  EXPECT_EQ(frame.texture->width(), 1280u);
  EXPECT_EQ(frame.dirtyRects, (std::vector<ScreenRect>{{0, 0, 1280, 720}}));
  EXPECT_EQ(rig.Losses(), 1u);
}

TEST(DesktopDuplicatorTest, OtherAcquireFailureReturnsNothing) {
  Rig rig;
  ASSERT_TRUE(rig.dup.Initialize());
  FakeFrame failed;
  failed.status = AcquireStatus::kFailed;
  failed.code = 0x887a0001;
  rig.state->frames.push_back(failed);
  CapturedFrame frame;
  EXPECT_FALSE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(rig.Losses(), 0u);
  rig.state->frames.push_back(PictureFrame());
  EXPECT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(rig.state->duplicateCalls, 1);
}

TEST(DesktopDuplicatorTest, PointerShapesAreConvertedAndNumbered) {
  Rig rig;
  ASSERT_TRUE(rig.dup.Initialize());
  auto shapeFrame = [](uint32_t type, uint32_t w, uint32_t h, uint32_t pitch) {
    FakeFrame f;
    f.info.lastMouseUpdateTime = 1;
    f.shape = {type, w, h, pitch, 3, 4};
    f.shapeBytes.assign(size_t(pitch) * h, 0xFF);
    return f;
  };
  CapturedFrame frame;
  rig.state->frames.push_back(shapeFrame(1, 32, 64, 4));
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(frame.cursor.shapeId, 1u);
  EXPECT_EQ(frame.cursor.width, 32u);
  EXPECT_EQ(frame.cursor.height, 32u);
  EXPECT_EQ(frame.cursor.pitch, 128u);
  EXPECT_EQ(frame.cursor.shapeType, 1);
  EXPECT_EQ(frame.cursor.hotX, 3);
  EXPECT_EQ(frame.shapeBytes.size(), 32u * 32 * 4);

  rig.state->frames.push_back(shapeFrame(2, 257, 2, 257 * 4));  // too wide: the old shape stays
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(frame.pointerUpdated, 1);
  EXPECT_TRUE(frame.shapeBytes.empty());
  EXPECT_EQ(frame.cursor.shapeId, 1u);
  EXPECT_EQ(frame.cursor.width, 32u);

  rig.state->frames.push_back(shapeFrame(4, 8, 8, 32));
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, false));
  EXPECT_EQ(frame.cursor.shapeId, 2u);
  EXPECT_EQ(frame.cursor.shapeType, 4);
  EXPECT_EQ(frame.shapeBytes.size(), 8u * 8 * 4);

  // A forced plain copy asks for the cursor's hot-spot place (11, 22) and reports the shape's
  // top-left corner with the last hot spot (3, 4).
  ASSERT_TRUE(rig.dup.CaptureFrame(16, frame, true));
  ASSERT_NE(frame.cpuPixels, nullptr);
  EXPECT_EQ(frame.pointerUpdated, 1);
  EXPECT_EQ(frame.cursor.x, 8);
  EXPECT_EQ(frame.cursor.y, 18);
}

TEST(DesktopDuplicatorTest, PlainCopyEngineWhenNoDuplicationExists) {
  struct Case {
    uint32_t screenW, screenH, wantW, wantH;
  } cases[] = {{0, 0, 1920, 1080}, {1365, 767, 1364, 766}, {800, 0, 1920, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screenW);
    Rig rig;
    rig.state->duplicateFails = true;
    rig.state->screenWidth = c.screenW, rig.state->screenHeight = c.screenH;
    ASSERT_TRUE(rig.dup.Initialize());
    EXPECT_TRUE(rig.dup.gdiMode());
    EXPECT_EQ(rig.dup.width(), c.wantW);
    EXPECT_EQ(rig.dup.height(), c.wantH);
    CapturedFrame frame;
    ASSERT_TRUE(rig.dup.CaptureFrame(0, frame, false));
    EXPECT_EQ(frame.width, int32_t(c.wantW));
    EXPECT_EQ(frame.dirtyRects, (std::vector<ScreenRect>{{0, 0, int32_t(c.wantW), int32_t(c.wantH)}}));
    // Once duplication works again, a new Initialize leaves the plain copy behind.
    rig.state->duplicateFails = false;
    ASSERT_TRUE(rig.dup.Initialize());
    EXPECT_FALSE(rig.dup.gdiMode());
    EXPECT_EQ(rig.dup.width(), 640u);
  }
}

TEST(DesktopDuplicatorTest, InitializeFailsWithoutAnyDevice) {
  DesktopDuplicator dup([](uint32_t& error) {
    error = 2;
    return std::shared_ptr<CaptureDevice>();
  });
  EXPECT_FALSE(dup.Initialize());
  CapturedFrame frame;
  EXPECT_FALSE(dup.CaptureFrame(0, frame, true));
}

}  // namespace
}  // namespace quennix
