// A desktop size change seen by the capture loop. Xvfb cannot change its screen size, so the
// capture device here is the scripted one of the duplicator's tests, and the "video" channel a
// recorder; everything between them is the real pipeline.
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

TEST(HostSessionResize, ANewDesktopSizeResetsTheGridAndAnnouncesTheNewSize) {
  auto state = std::make_shared<test::FakeCaptureState>();
  FakeHostVideoChannelForTest channel;
  SessionStats stats;
  CapturePipeline pipeline(test::FakeDeviceFactory(state), channel, stats);
  ASSERT_TRUE(pipeline.duplicator.Initialize());
  pipeline.encoder.Initialize(pipeline.duplicator.width(), pipeline.duplicator.height());
  pipeline.SetDesktopSize(pipeline.duplicator.width(), pipeline.duplicator.height());
  pipeline.viewer.capabilities = Capability::Reserved | Capability::TileBundles;
  std::vector<std::pair<uint32_t, uint32_t>> resizes;
  pipeline.onDesktopResize = [&](uint32_t w, uint32_t h) { resizes.emplace_back(w, h); };
  pipeline.running = true;
  CaptureLoop loop(pipeline);
  EXPECT_EQ(pipeline.cells.grid.CellCount(), 80u);  // 640 x 480

  state->frames.push_back(Picture());
  for (int i = 0; i < 3; ++i) loop.RunPass();
  ASSERT_FALSE(channel.sent.empty());  // the first picture went out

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
  for (int i = 0; i < 3; ++i) loop.RunPass();
  ASSERT_FALSE(channel.sent.empty());
  EXPECT_EQ(channel.sent.front()[0], static_cast<uint8_t>(MessageType::FrameHeader));
  pipeline.running = false;
}

}  // namespace
}  // namespace quennix
