// Capture-loop decisions that need a scripted screen: a desktop size change (Xvfb cannot change
// its screen size) and the video layer's hooks on a host without an H.264 encoder. The capture
// device is the scripted one of the duplicator's tests and the "video" channel a recorder;
// everything between them is the real pipeline.
#include <gtest/gtest.h>

#include <vector>

#include "core/wire/hello.h"
#include "host/capture_loop.h"
#include "host/capture_pipeline.h"
#include "host/fake_capture_device_for_test.h"
#include "host/sending/hello_sender.h"
#include "host/video_frames_for_test.h"
#include "core/clock.h"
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

// The viewer's recovery requests, taken at the top of a pass: a resync resends every cell and
// makes the next video frame an IDR; a key-frame request re-dirties what the frames after the
// named one covered and forgets the long-term references the viewer cannot hold.
TEST(HostSessionCaptureLoop, RecoveryRequestsPrepareTheNextFrames) {
  ScriptedPipeline s(Capability::Reserved | Capability::TileBundles);
  CapturePipeline& p = s.pipeline;
  CaptureLoop loop(p);
  s.state->frames.push_back(Picture());
  ASSERT_TRUE(RunUntil(loop, [&] { return s.SentType(MessageType::TileBundle) && p.cells.DirtyCount() == 0; }));
  p.video.recovery = VideoRecoveryState{};
  p.video.recovery.recoveryPending = p.video.recovery.forceIdr = false;

  // Frames 5, 6 and 7 were sent; the viewer holds 5.
  const uint64_t now = NowMicros();
  test::AddSentFrame(p.video, p.nextSeq, 5, 1, false, now, {1, 2}, 80);
  test::AddSentFrame(p.video, p.nextSeq, 6, 1, false, now, {3}, 80);
  test::AddSentFrame(p.video, p.nextSeq, 7, 1, false, now, {3, 4, 79}, 80);
  p.video.recovery.ltr[0] = {4, true, true};
  p.video.recovery.ltr[1] = {7, true, false};
  p.viewer.lastGoodFrame = 5;
  p.viewer.keyframeRequested = true;
  test::LogCapture log;
  const size_t sentBefore = s.channel.sent.size();
  loop.RunPass();
  EXPECT_TRUE(log.Contains("Viewer requested a key frame after video frame #5: next video frame is an LTR "
                           "recovery frame or an IDR, 3 cell(s) re-dirtied."));
  const VideoRecoveryState& r = p.video.recovery;
  EXPECT_TRUE(r.recoveryPending);
  EXPECT_FALSE(r.forceIdr);  // a long-term reference may still repair it
  EXPECT_TRUE(r.referenceValid);
  EXPECT_EQ(r.referenceFrame, 5u);
  EXPECT_TRUE(r.ltr[0].valid);
  EXPECT_FALSE(r.ltr[1].valid);
  // A change this small goes out on the pass that made it, so a cell may already be clean again.
  for (uint32_t c : {3u, 4u, 79u}) EXPECT_TRUE(p.cells.dirty[c] || s.channel.sent.size() > sentBefore) << c;
  EXPECT_FALSE(p.cells.dirty[1]);

  // A later request naming an older frame moves the reference back; a newer one does not.
  p.viewer.lastGoodFrame = 3;
  p.viewer.keyframeRequested = true;
  loop.RunPass();
  EXPECT_EQ(r.referenceFrame, 3u);
  EXPECT_FALSE(r.ltr[0].valid);  // frame 4 is newer than 3
  p.viewer.lastGoodFrame = 6;
  p.viewer.keyframeRequested = true;
  loop.RunPass();
  EXPECT_EQ(r.referenceFrame, 3u);

  p.viewer.resyncRequested = true;
  test::LogCapture resyncLog;
  loop.RunPass();
  EXPECT_TRUE(resyncLog.Contains("Viewer requested resync \xe2\x80\x94 resending every cell."));
  EXPECT_TRUE(r.forceIdr);
  EXPECT_EQ(p.cells.DirtyCount(), p.cells.grid.CellCount());
  s.channel.sent.clear();
  s.state->frames.push_back(Picture());
  ASSERT_TRUE(RunUntil(loop, [&] { return s.SentType(MessageType::FrameHeader); }));
  p.running = false;
}

// A viewer in the background gets no pixels; when it comes back every cell is resent and the
// next video frame is an IDR.
TEST(HostSessionCaptureLoop, AViewerInTheBackgroundIsPausedAndGetsEverythingBack) {
  ScriptedPipeline s(Capability::Reserved | Capability::TileBundles);
  CapturePipeline& p = s.pipeline;
  CaptureLoop loop(p);
  s.state->frames.push_back(Picture());
  ASSERT_TRUE(RunUntil(loop, [&] { return s.SentType(MessageType::TileBundle) && p.cells.DirtyCount() == 0; }));
  p.video.recovery.recoveryPending = p.video.recovery.forceIdr = false;
  p.viewer.background = true;
  s.channel.sent.clear();
  test::LogCapture log;
  s.state->frames.push_back(Picture());
  for (int i = 0; i < 3; ++i) loop.RunPass();
  EXPECT_TRUE(s.channel.sent.empty());
  p.viewer.background = false;
  loop.RunPass();
  log.Stop();
  EXPECT_EQ(log.Count("Viewer is in the background: pixels paused."), 1u);
  EXPECT_EQ(log.Count("Viewer is back: resending every cell."), 1u);
  EXPECT_TRUE(p.video.recovery.recoveryPending);
  EXPECT_TRUE(p.video.recovery.forceIdr);
  ASSERT_TRUE(RunUntil(loop, [&] { return s.SentType(MessageType::FrameHeader); }));
  p.running = false;
}

// A probe the estimator asks for starts at the oldest queued seq (or the next one) and is logged;
// with probing off none starts.
TEST(HostSessionCaptureLoop, ABandwidthProbeStartsWhenTheEstimatorAsks) {
  for (const bool probing : {true, false}) {
    ScriptedPipeline s(Capability::Reserved | Capability::TileBundles);
    s.pipeline.options.estimator.probing = probing;
    s.pipeline.congestion.estimator = BandwidthEstimator(s.pipeline.options.estimator);
    CaptureLoop loop(s.pipeline);
    s.pipeline.congestion.estimator.MaybeRequestProbe(NowMicros(), true);  // after a quiet second
    test::LogCapture log;
    loop.RunPass();
    log.Stop();
    EXPECT_EQ(log.Count("BWE probe start: 2000 kbps, 6 KB"), probing ? 1u : 0u);
    s.pipeline.running = false;
  }
}

}  // namespace
}  // namespace quennix
