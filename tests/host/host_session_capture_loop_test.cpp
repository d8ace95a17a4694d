// Capture-loop decisions that need a scripted screen: a desktop size change (Xvfb cannot change
// its screen size) and the video layer's hooks on a host without an H.264 encoder. The capture
// device is the scripted one of the duplicator's tests and the "video" channel a recorder;
// everything between them is the real pipeline.
#include <gtest/gtest.h>

#include <vector>

#include "core/hello.h"
#include "host/capture_loop.h"
#include "host/capture_pipeline.h"
#include "host/fake_capture_device_for_test.h"
#include "host/hello_sender.h"
#include "support/log_capture.h"

namespace quennix {
namespace {

class FakeHostVideoChannelForTest : public HostVideoChannel {
 public:
  bool IsOpen() override { return true; }
  bool Send(const uint8_t* data, size_t size) override {
    sent.emplace_back(data, data + size);
    return true;
  }
  uint64_t BufferedAmount() override { return 0; }
  void Close() override {}
  std::vector<Bytes> sent;
};

test::FakeFrame Picture() {
  test::FakeFrame f;
  f.info.accumulatedFrames = 1;
  return f;
}

// Passes until pred holds; a pass that finds nothing new sleeps 2 ms, and a frame is due once per
// frame interval, so this is bounded in count rather than in passes of a fixed number.
template <typename Pred>
bool RunUntil(CaptureLoop& loop, Pred pred, int maxPasses = 200) {
  for (int i = 0; i < maxPasses; ++i) {
    if (pred()) return true;
    loop.RunPass();
  }
  return pred();
}

struct ScriptedPipeline {
  explicit ScriptedPipeline(uint32_t viewerCaps)
      : state(std::make_shared<test::FakeCaptureState>()), pipeline(test::FakeDeviceFactory(state), channel, stats) {
    pipeline.duplicator.Initialize();
    pipeline.encoder.Initialize(pipeline.duplicator.width(), pipeline.duplicator.height());
    pipeline.SetDesktopSize(pipeline.duplicator.width(), pipeline.duplicator.height());
    pipeline.viewer.capabilities = viewerCaps;
    pipeline.running = true;
  }
  bool SentType(MessageType type) const {
    for (const Bytes& m : channel.sent)
      if (m[0] == static_cast<uint8_t>(type)) return true;
    return false;
  }
  std::shared_ptr<test::FakeCaptureState> state;
  FakeHostVideoChannelForTest channel;
  SessionStats stats;
  CapturePipeline pipeline;
};

TEST(HostSessionCaptureLoop, ANewDesktopSizeResetsTheGridAndAnnouncesTheNewSize) {
  ScriptedPipeline s(Capability::Reserved | Capability::TileBundles);
  auto& state = s.state;
  auto& channel = s.channel;
  CapturePipeline& pipeline = s.pipeline;
  std::vector<std::pair<uint32_t, uint32_t>> resizes;
  pipeline.onDesktopResize = [&](uint32_t w, uint32_t h) { resizes.emplace_back(w, h); };
  CaptureLoop loop(pipeline);
  EXPECT_EQ(pipeline.cells.grid.CellCount(), 80u);  // 640 x 480

  state->frames.push_back(Picture());
  ASSERT_TRUE(RunUntil(loop, [&] { return !channel.sent.empty(); }));  // the first picture went out

  test::LogCapture log;
  test::FakeFrame lost;
  lost.status = AcquireStatus::kAccessLost;
  state->frames.push_back(lost);
  state->width = 1281, state->height = 721;
  state->frames.push_back(Picture());
  for (int i = 0; i < 10 && resizes.empty(); ++i) loop.RunPass();
  log.Stop();
  ASSERT_EQ(resizes, (std::vector<std::pair<uint32_t, uint32_t>>{{1280, 720}}));
  EXPECT_TRUE(log.Contains("Desktop size changed 640x480 -> 1280x720: resyncing."));
  EXPECT_EQ(pipeline.cells.grid.cols, 20u);
  EXPECT_EQ(pipeline.cells.grid.rows, 12u);
  EXPECT_TRUE(pipeline.cells.pendingMoves.empty());
  EXPECT_TRUE(pipeline.video.recovery.forceIdr);

  // The Hello that follows carries the new size.
  const uint64_t size = pipeline.desktopSize.load();
  const Bytes hello = BuildHostHello(0x707, uint32_t(size >> 32), uint32_t(size));
  const auto read = Hello::Read(std::span<const uint8_t>(hello).subspan(5));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 1280u);
  EXPECT_EQ(read->height, 720u);

  // The next picture is a full refresh of the new grid.
  channel.sent.clear();
  state->frames.push_back(Picture());
  ASSERT_TRUE(RunUntil(loop, [&] { return !channel.sent.empty(); }));
  EXPECT_EQ(channel.sent.front()[0], static_cast<uint8_t>(MessageType::FrameHeader));
  pipeline.running = false;
}

// A change of a few cells goes out on the pass that captured it, even right after another
// frame, instead of waiting for the next frame slot.
TEST(HostSessionCaptureLoop, SmallChangesGoOutWithoutWaitingForTheFrameInterval) {
  ScriptedPipeline s(Capability::Reserved | Capability::TileBundles);
  CaptureLoop loop(s.pipeline);
  auto headers = [&] {
    size_t n = 0;
    for (const Bytes& m : s.channel.sent) n += m[0] == static_cast<uint8_t>(MessageType::FrameHeader);
    return n;
  };
  s.state->frames.push_back(Picture());
  ASSERT_TRUE(RunUntil(loop, [&] { return headers() > 0 && s.pipeline.cells.DirtyCount() == 0; }));  // the first picture
  const size_t first = headers();
  for (int i = 1; i <= 3; ++i) {
    test::FakeFrame small = Picture();
    small.dirty = {ScreenRect{64 * i, 0, 64 * i + 8, 8}};
    small.pixel = uint8_t(0x40 + i);
    s.state->frames.push_back(small);
    loop.RunPass();
    EXPECT_EQ(headers(), first + size_t(i)) << "change " << i;
  }
  s.pipeline.running = false;
}

// Without an H.264 encoder the first frame the video layer is asked for gives the layer up for
// the session, and the same pass sends the frame as cells.
TEST(HostSessionCaptureLoop, WithoutAnEncoderAForcedVideoFrameFallsBackToCellsForGood) {
  ScriptedPipeline s(Capability::Reserved | Capability::TileBundles | Capability::VideoLayer);
  s.pipeline.options.forceVideo = true;
  CaptureLoop loop(s.pipeline);
  test::LogCapture log;
  s.state->frames.push_back(Picture());
  ASSERT_TRUE(RunUntil(loop, [&] { return s.SentType(MessageType::TileBundle); }));
  s.state->frames.push_back(Picture());
  for (int i = 0; i < 20; ++i) loop.RunPass();
  log.Stop();
  EXPECT_TRUE(s.pipeline.videoLayer->GivenUp());
  EXPECT_EQ(log.Count("Video encoder unavailable (640x480): the video layer is off for this session, tiles only."), 1u);
  EXPECT_TRUE(s.SentType(MessageType::FrameHeader));
  EXPECT_TRUE(s.SentType(MessageType::TileBundle));
}

// A full refresh that looks too big for cells is measured by a trial encode first: the cells
// turn out cheap, so they go out as cells and the video layer is never asked.
TEST(HostSessionCaptureLoop, ATrialEncodeLearnsTheCellCostBeforeVideoIsChosen) {
  ScriptedPipeline s(Capability::Reserved | Capability::TileBundles | Capability::VideoLayer);
  CaptureLoop loop(s.pipeline);
  s.state->frames.push_back(Picture());  // 80 dirty cells x 4096 bytes > one second of 1 Mbps
  ASSERT_TRUE(RunUntil(loop, [&] { return s.SentType(MessageType::TileBundle); }));
  EXPECT_NE(s.pipeline.lastTrialEncodeUs, 0u);
  EXPECT_FALSE(s.pipeline.videoLayer->GivenUp());
  EXPECT_TRUE(s.SentType(MessageType::TileBundle));
  // Solid cells: 3 payload bytes + 19, then smoothed by what the batch really cost.
  EXPECT_LT(s.pipeline.cost.avgTileBytes, 100.0);
}

}  // namespace
}  // namespace quennix
