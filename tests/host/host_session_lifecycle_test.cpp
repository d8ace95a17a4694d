// The host session's life with real parts: Xvfb for capture, a real peer connection on 127.0.0.1
// to the test viewer (a ViewerCore behind its own channel binding). Input injection goes to a
// recorder, so that the test sees exactly which keys were pressed and released.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/input_event.h"
#include "host/fake_send_input_for_test.h"
#include "host/host_e2e_viewer.h"
#include "host/host_session.h"
#include "platform/x11_capture_device.h"
#include "platform/x_test_painter.h"
#include "rtc/configuration.h"
#include "support/log_capture.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"

namespace quennix {
namespace {

using namespace std::chrono_literals;

using test::FakeSendInputForTest;

// How a hooked duplication waits for a frame, given the real one.
using AcquireHookForTest = std::function<AcquireStatus(ScreenDuplication& real, uint32_t timeoutMs,
                                                       CaptureFrameInfo& info, uint32_t& code)>;

// The real X11 duplication with a different wait: X11 cannot be made to throw or stall on demand.
class HookedDuplicationForTest : public ScreenDuplication {
 public:
  // The hook and the real duplication both move in, and the wrapper owns them from then on.
  // Nothing here calls the hook, so a hook that counts its calls starts with the first wait.
  HookedDuplicationForTest(std::unique_ptr<ScreenDuplication> real, AcquireHookForTest acquire)
      : real_(std::move(real)), acquire_(std::move(acquire)) {}
  // The hook stands in place of the real wait and gets the real duplication by reference, so it
  // decides whether to forward the call, delay it or throw. The other methods go straight to the
  // real object, so a frame acquired through the hook is read and released as usual.
  AcquireStatus AcquireNextFrame(uint32_t t, CaptureFrameInfo& info, uint32_t& code) override {
    return acquire_(*real_, t, info, code);
  }
  void SetWakeFd(int fd) override { real_->SetWakeFd(fd); }
  bool CopyFrameTo(FrameImage& image) override { return real_->CopyFrameTo(image); }
  bool GetFrameMoveRects(std::vector<CaptureMove>& b, uint32_t& n) override { return real_->GetFrameMoveRects(b, n); }
  bool GetFrameDirtyRects(std::vector<ScreenRect>& b, uint32_t& n) override { return real_->GetFrameDirtyRects(b, n); }
  bool GetFramePointerShape(std::vector<uint8_t>& b, uint32_t& n, PointerShapeInfo& i) override {
    return real_->GetFramePointerShape(b, n, i);
  }
  void ReleaseFrame() override { real_->ReleaseFrame(); }

 private:
  std::unique_ptr<ScreenDuplication> real_;
  AcquireHookForTest acquire_;
};

class HookedDeviceForTest : public CaptureDevice {
 public:
  HookedDeviceForTest(std::shared_ptr<CaptureDevice> real, AcquireHookForTest acquire)
      : real_(std::move(real)), acquire_(std::move(acquire)) {}
  std::string Description() const override { return real_->Description(); }
  bool EnumOutput(uint32_t i, CaptureOutputDesc& o) override { return real_->EnumOutput(i, o); }
  // Each duplication gets its own copy of the hook, so state that must last across duplications
  // has to sit behind a pointer the hook captures, as the shared_ptr in the tests below does. A
  // null from the real device stays null, with the code it set, so the caller sees the real
  // failure instead of a wrapper around nothing.
  std::unique_ptr<ScreenDuplication> DuplicateOutput(uint32_t i, uint32_t& code) override {
    auto d = real_->DuplicateOutput(i, code);
    return d ? std::make_unique<HookedDuplicationForTest>(std::move(d), acquire_) : nullptr;
  }
  void PrimaryScreenSize(uint32_t& w, uint32_t& h) override { real_->PrimaryScreenSize(w, h); }
  std::unique_ptr<ScreenCopier> CreateScreenCopier(uint32_t& e) override { return real_->CreateScreenCopier(e); }
  bool GetCursorInfo(CursorState& o) override { return real_->GetCursorInfo(o); }

 private:
  std::shared_ptr<CaptureDevice> real_;
  AcquireHookForTest acquire_;
};

// The real X11 capture device on `display`, its waits going through `acquire`.
CaptureDeviceFactory HookedX11Device(const std::string& display, AcquireHookForTest acquire) {
  // Display name and hook are captured by value because the factory is called after this function
  // has returned. Each call opens a new X11 device, and a failed open yields null with the error
  // filled in by the real opener.
  return [display, acquire](uint32_t& error) -> std::shared_ptr<CaptureDevice> {
    auto real = OpenX11CaptureDevice(display, error);
    return real ? std::make_shared<HookedDeviceForTest>(real, acquire) : nullptr;
  };
}

// Waits that can be made slow, and a count of slow waits in progress.
struct SlowCaptureForTest {
  // Set by the test thread and read inside the hook during a capture pass, hence atomic. While it
  // is false the hook forwards at once, so connecting runs at normal speed.
  std::atomic<bool> slow{false};
  std::atomic<int> inside{0};  // slow waits in progress
};

// A complete framed key press, ready for the viewer's "input" channel. Position fields keep their
// defaults because a key event is told apart by its virtual key.
Bytes KeyDown(uint16_t vk) {
  InputEvent e;
  e.kind = InputEventType::KeyDown;
  e.virtualKey = vk;
  Bytes payload;
  e.Serialize(payload);
  return FrameMessage(MessageType::InputEvent, payload);
}

// Polls every 5 ms. The condition is tested before the deadline, so it runs at least once even
// with a zero timeout, and false is returned only right after it has failed. It runs on the
// calling thread, so what it reads must be atomic or locked.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class HostSessionLifecycleTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so that every peer connection created later
  // binds to loopback.
  static void SetUpTestSuite() { rtc::SetDefaultBindAddresses({"127.0.0.1"}); }

  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    painter_ = std::make_unique<test::XTestPainter>(xvfb_.name());
    ASSERT_TRUE(painter_->ok());
    painter_->Fill(0, 0, 640, 480, 0x336699);
  }
  // The callbacks given to Initialize dereference viewer_, so the session is stopped before the
  // viewer is destroyed. The session pointer can be null here, when SetUp gave up early or a test
  // has already reset it.
  void TearDown() override {
    if (session_) session_->Stop();
    viewer_.reset();
    session_.reset();
  }

  // Capture is the real X11 path on the private Xvfb screen, while input ends in the recorder and
  // does not reach that screen. Tests that need a hooked capture device replace that one field
  // before they connect.
  HostPlatform Platform() {
    HostPlatform p;
    p.captureDevice = X11CaptureDeviceFactory(xvfb_.name());
    p.sendInput = input_.Fn();
    return p;
  }

  // A session and a viewer wired to each other as signaling would; the host's candidates wait
  // until the viewer has the offer.
  void Connect(HostPlatform platform, std::optional<bool> acceptanceRequired, bool acceptFirst = false) {
    session_ = std::make_shared<HostSession>(std::move(platform));
    // With nullopt the setter is not called at all, so the session runs on its own default. That
    // differs from passing true, and ASessionToldNothingWaitsForAcceptance depends on it.
    if (acceptanceRequired) session_->SetAcceptanceRequired(*acceptanceRequired);
    IceServerEntry stun;  // a local address nobody answers: no traffic leaves the machine
    stun.host = "127.0.0.1";
    stun.port = static_cast<uint16_t>(test::FreeLoopbackPort(true));
    session_->SetIceServers({stun});
    // The viewer's callbacks hold the session weakly: they do not prolong its life, and an answer
    // or candidate that turns up after the session is gone is dropped by the failed lock().
    std::weak_ptr<HostSession> host = session_;
    // The viewer has to exist before Initialize runs, since the offer and candidate callbacks
    // passed there use viewer_ without a null check.
    viewer_ = std::make_unique<test::E2eTestViewer>(
        test::E2eTestViewer::Options{},
        [host](const std::string& type, const std::string& sdp) {
          if (auto h = host.lock()) h->SetRemoteDescription(type, sdp);
        },
        [host](const std::string& c, const std::string& mid) {
          if (auto h = host.lock()) h->AddRemoteCandidate(c, mid);
        });
    ASSERT_TRUE(session_->Initialize(
        [this](const std::string& type, const std::string& sdp) {
          // The lock covers the flag, the queue and the calls into the viewer together. Otherwise
          // a candidate could see offered_ still false and join pending_ just after the queue had
          // been flushed, and it would stay there. With two candidates before the offer, both are
          // queued, then delivered in order here; a third goes directly to the viewer.
          std::lock_guard<std::mutex> lock(signalMutex_);
          viewer_->SetRemoteDescription(type, sdp);
          offered_ = true;
          for (auto& [c, mid] : pending_) viewer_->AddRemoteCandidate(c, mid);
          pending_.clear();
        },
        [this](const std::string& c, const std::string& mid) {
          std::lock_guard<std::mutex> lock(signalMutex_);
          if (offered_) {
            viewer_->AddRemoteCandidate(c, mid);
          } else {
            pending_.emplace_back(c, mid);
          }
        },
        nullptr));
    // Comes after Initialize but before the wait for the channels, so that acceptance can be
    // recorded while the video channel is still closed.
    if (acceptFirst) session_->AcceptConnection();
    ASSERT_TRUE(viewer_->WaitForChannels(10s));
  }

  bool CanvasMatchesScreen(std::chrono::milliseconds timeout = 10s) {
    // The expected picture comes from the painter's own record of what it drew, not from reading
    // the X server back. It is computed once before the wait, so nothing may be painted while the
    // wait runs.
    const std::vector<uint8_t> expected = painter_->ExpectedBgra(640, 480);
    return viewer_->WaitForCanvas(
        [&](const std::vector<uint8_t>& canvas, uint32_t w, uint32_t h) {
          return w == 640 && h == 480 && canvas == expected;
        },
        timeout);
  }

  // Members are destroyed in reverse order, so the screen, the painter and the input recorder
  // outlive the session that uses them.
  test::XvfbDisplay xvfb_{640, 480};
  std::unique_ptr<test::XTestPainter> painter_;
  FakeSendInputForTest input_;
  std::shared_ptr<HostSession> session_;
  std::unique_ptr<test::E2eTestViewer> viewer_;
  std::mutex signalMutex_;
  bool offered_ = false;
  std::vector<std::pair<std::string, std::string>> pending_;
};

TEST_F(HostSessionLifecycleTest, WithAcceptanceRequiredStreamingWaitsForAcceptance) {
  test::LogCapture log;
  Connect(Platform(), true);
  ASSERT_TRUE(viewer_->WaitForHello(10s));  // Hello goes out before acceptance
  // Absence cannot be waited for, so a fixed pause gives a capture that started too early time to
  // show itself.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(session_->IsCaptureRunning());
  session_->AcceptConnection();
  // Checked without a wait: with the channel already open, AcceptConnection must have started
  // capture by the time it returns.
  EXPECT_TRUE(session_->IsCaptureRunning());
  EXPECT_TRUE(CanvasMatchesScreen());
  log.Stop();
  EXPECT_TRUE(log.Contains("Connection accepted; starting streaming."));
  EXPECT_TRUE(log.Contains("Video DataChannel opened."));
  // Exactly one offer: accepting starts the stream on the existing connection and does not
  // negotiate again.
  EXPECT_EQ(log.Count("Local description generated (offer)"), 1u);
}

TEST_F(HostSessionLifecycleTest, AcceptanceBeforeTheChannelOpensStartsStreamingWhenItOpens) {
  test::LogCapture log;
  Connect(Platform(), true, /*acceptFirst=*/true);
  // Here the start is triggered by the channel opening, not by a call from this thread, so it has
  // to be polled for.
  EXPECT_TRUE(WaitUntil([&] { return session_->IsCaptureRunning(); }));
  EXPECT_TRUE(CanvasMatchesScreen());
  log.Stop();
  EXPECT_TRUE(log.Contains("Connection accepted; streaming starts when the video channel opens."));
}

TEST_F(HostSessionLifecycleTest, ASessionToldNothingWaitsForAcceptance) {
  Connect(Platform(), std::nullopt);  // fail closed
  ASSERT_TRUE(viewer_->WaitForHello(10s));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(session_->IsCaptureRunning());
  session_->AcceptConnection();
  EXPECT_TRUE(session_->IsCaptureRunning());
}

TEST_F(HostSessionLifecycleTest, ClosingVideoStopsCaptureAndReleasesHeldKeys) {
  Connect(Platform(), false);
  ASSERT_TRUE(WaitUntil([&] { return session_->IsCaptureRunning(); }));
  viewer_->SendOnInput(KeyDown(0x41));
  // The press must have reached the recorder before the viewer closes, or there would be no held
  // key to release.
  ASSERT_TRUE(WaitUntil([&] { return !input_.Records().empty(); }));
  viewer_->Close();
  ASSERT_TRUE(WaitUntil([&] { return !session_->IsCaptureRunning(); }));
  // The release follows once the capture thread has been joined.
  ASSERT_TRUE(WaitUntil([&] { return input_.Records().size() >= 2; }));
  const auto records = input_.Records();
  // The key-up bit tells the two apart: clear in the first record, the press, and set in the last,
  // the release.
  EXPECT_EQ(records.front().flags & KEYEVENTF_KEYUP, 0u);
  EXPECT_NE(records.back().flags & KEYEVENTF_KEYUP, 0u);
}

TEST_F(HostSessionLifecycleTest, StopRacingTheViewerCloseWaitsForCaptureAndCanRunTwice) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Connect(Platform(), false);
    ASSERT_TRUE(WaitUntil([&] { return session_->IsCaptureRunning(); }));
    // Close and Stop run at the same time, so either may be first to end capture. Three rounds
    // give both orders a chance.
    std::thread closer([&] { viewer_->Close(); });
    session_->Stop();
    closer.join();
    EXPECT_FALSE(session_->IsCaptureRunning());
    session_->Stop();
    session_->AcceptConnection();  // a stopped session never starts again
    EXPECT_FALSE(session_->IsCaptureRunning());
    viewer_.reset();
    session_.reset();
    // Each round connects anew, so the flag must go back to false; left true, the next round's
    // early candidates would reach the new viewer ahead of its offer. The queue needs no clearing
    // because the offer callback has already emptied it.
    offered_ = false;
  }
}

// The viewer's close stops capture on a network thread while a pass is still capturing; a Stop
// that comes second must still wait for that pass before it releases anything.
TEST_F(HostSessionLifecycleTest, StopAfterTheChannelCloseStillWaitsForTheRunningPass) {
  // Shared because the hook is copied into the device and into each duplication, and all copies
  // must see the same flag and counter.
  auto slow = std::make_shared<SlowCaptureForTest>();
  HostPlatform platform = Platform();
  platform.captureDevice = HookedX11Device(xvfb_.name(), [slow](ScreenDuplication& real, uint32_t t,
                                                                CaptureFrameInfo& info, uint32_t& code) {
    if (!slow->slow.load()) return real.AcquireNextFrame(t, info, code);
    // The counter goes up before the 400 ms sleep and down after the real wait returns, so 1 means
    // a pass is inside the hook. The sleep is the window in which the close must get through.
    slow->inside.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const AcquireStatus status = real.AcquireNextFrame(t, info, code);
    slow->inside.fetch_sub(1);
    return status;
  });
  Connect(std::move(platform), false);
  ASSERT_TRUE(WaitUntil([&] { return session_->IsCaptureRunning(); }));
  slow->slow = true;
  ASSERT_TRUE(WaitUntil([&] { return slow->inside.load() == 1; }));
  viewer_->Close();
  ASSERT_TRUE(WaitUntil([&] { return !session_->IsCaptureRunning(); }));  // the close won the exchange
  ASSERT_EQ(slow->inside.load(), 1);                                     // and its pass still runs
  session_->Stop();
  // Zero proves that Stop returned after the slow wait had ended: the hook lowers the counter as
  // its last step before returning.
  EXPECT_EQ(slow->inside.load(), 0);
}

TEST_F(HostSessionLifecycleTest, ACaptureLoopEndedByAnExceptionClosesTheVideoChannel) {
  auto left = std::make_shared<std::atomic<int>>(5);  // a quiet desktop waits up to a second a pass
  HostPlatform platform = Platform();
  platform.captureDevice = HookedX11Device(xvfb_.name(), [left](ScreenDuplication& real, uint32_t t,
                                                                CaptureFrameInfo& info, uint32_t& code) {
    // fetch_sub returns the old value: calls that see 5, 4, 3, 2 and 1 go to the real device, the
    // sixth sees 0 and throws, leaving -1. That is why the test waits for a value below zero.
    if (left->fetch_sub(1) <= 0) throw std::runtime_error("capture device vanished");
    return real.AcquireNextFrame(t, info, code);
  });
  test::LogCapture log;
  Connect(std::move(platform), false);
  ASSERT_TRUE(WaitUntil([&] { return left->load() < 0; }));
  ASSERT_TRUE(WaitUntil([&] { return !session_->IsCaptureRunning(); }));
  log.Stop();
  EXPECT_TRUE(log.Contains("Exception in CaptureLoop: capture device vanished"));
  EXPECT_TRUE(log.Contains("Video DataChannel closed."));
  EXPECT_TRUE(log.Contains("CaptureLoop thread exited."));
}

}  // namespace
}  // namespace quennix

namespace quennix {
namespace {

TEST(HostSessionSetUp, InitializeFailsWithoutCaptureAndReportsThePlainCopyEngine) {
  rtc::SetDefaultBindAddresses({"127.0.0.1"});
  IceServerEntry stun;
  stun.host = "127.0.0.1";
  stun.port = static_cast<uint16_t>(test::FreeLoopbackPort(true));
  {
    test::LogCapture log;
    HostPlatform nowhere;
    // A factory that finds no device: it sets an error and returns null, which must make
    // Initialize return false. Stop is then called on the half-built session and has to cope with
    // that.
    nowhere.captureDevice = [](uint32_t& error) -> std::shared_ptr<CaptureDevice> {
      error = 2;
      return nullptr;
    };
    nowhere.sendInput = [](std::span<const InputRecord> r) { return static_cast<uint32_t>(r.size()); };
    auto session = std::make_shared<HostSession>(std::move(nowhere));
    EXPECT_FALSE(session->Initialize(nullptr, nullptr, nullptr));
    session->Stop();
    log.Stop();
    EXPECT_TRUE(log.Contains("Failed to initialize DesktopDuplicator on display adapter."));
  }
  struct Case {
    std::vector<std::string> xvfbArgs;
    // Without the MIT-SHM extension the X server offers no shared-memory images, and the session
    // must then report gdiCaptureSeen; with the extension present it must not.
    bool gdi;
  } cases[] = {{{}, false}, {{"-extension", "MIT-SHM"}, true}};
  for (const Case& c : cases) {
    test::XvfbDisplay xvfb(320, 240, c.xvfbArgs);
    ASSERT_TRUE(xvfb.ok());
    HostPlatform platform = HostPlatform::ForDisplay(xvfb.name());
    auto session = std::make_shared<HostSession>(std::move(platform));
    session->SetIceServers({stun});
    ASSERT_TRUE(session->Initialize(nullptr, nullptr, nullptr));
    EXPECT_EQ(session->GetVideoStatus().gdiCaptureSeen, c.gdi);
    EXPECT_FALSE(session->GetVideoStatus().videoLayerOn);
    session->Stop();
    EXPECT_EQ(session->GetVideoStatus().gdiCaptureSeen, c.gdi);  // once seen, it stays
  }
}

}  // namespace
}  // namespace quennix
