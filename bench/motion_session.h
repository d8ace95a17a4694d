#pragma once
// One loopback session of the motion benchmarks: a 1920x1080 Xvfb desktop painted plain, the host
// in its own process (the two-process tests' helper) with the given environment, and the tests'
// viewer with the video layer. Ends the viewer and the host when it goes.
// Includes X11 (through the painter): include it last.
#include <chrono>
#include <memory>

#include "host/host_e2e_peer_process.h"
#include "support/net_helpers.h"
#include "support/xvfb_display.h"
#include "platform/x_test_painter.h"

namespace quennix::bench {

struct MotionSession {
  static constexpr int kWidth = 1920, kHeight = 1080;

  explicit MotionSession(const test::HostPeerProcess::Env& env) {
    if (!xvfb.ok() || !painter.ok()) return;
    painter.Fill(0, 0, kWidth, kHeight, 0x203040);
    host = std::make_unique<test::HostPeerProcess>(xvfb.name(), true, dir.path() + "/host.log", env);
    test::E2eTestViewer::Options options;
    options.video = true;
    signaled = std::make_unique<test::SignaledViewer>(*host, options);
  }
  ~MotionSession() {
    if (!signaled) return;
    signaled->viewer->Close();
    host->Quit();
    signaled->Join();
  }
  MotionSession(const MotionSession&) = delete;
  MotionSession& operator=(const MotionSession&) = delete;

  // The channels are open and the host's Hello has come.
  bool Started() {
    using namespace std::chrono_literals;
    return signaled && viewer().WaitForChannels(15s) && viewer().WaitForHello(10s);
  }
  test::E2eTestViewer& viewer() { return *signaled->viewer; }

  test::XvfbDisplay xvfb{kWidth, kHeight};
  test::XTestPainter painter{xvfb.name()};
  test::TempDir dir;
  std::unique_ptr<test::HostPeerProcess> host;
  std::unique_ptr<test::SignaledViewer> signaled;
};

}  // namespace quennix::bench
