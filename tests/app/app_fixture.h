#pragma once
// Both roles of the application in the test process: the test thread is the UI thread (a Qt core
// application), the windows are a recording fake, and the signaling server, the X display the
// host captures and the sessions are real.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_app_window_for_test.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/scoped_env.h"
#include "support/xvfb_display.h"

namespace quennix::test {

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the UI thread's events until done() holds or the bound passes; the last done().
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Starts Xvfb for the host and the local signaling server (with extra arguments).
  void StartServices(std::vector<std::string> serverArgs = {});
  // The host chooses the server and registers; false when it did not in time.
  bool RegisterHost();
  // The viewer connects to this process's own host with the ID and PIN it shows.
  void ConnectViewerToHost();
  // Connect with this ID and PIN, typed as on another computer.
  void ConnectViewerTo(const std::string& id, const std::string& pin);
  std::string HostStatus() const;
  std::string ViewerStatus() const;

  FakeAppWindowForTest window_;
  TempDir dataHome_;
  std::unique_ptr<ScopedEnv> dataEnv_;
  std::unique_ptr<ScopedEnv> displayEnv_;
  std::unique_ptr<XvfbDisplay> display_;
  std::unique_ptr<LocalSignalingServer> server_;
};

}  // namespace quennix::test
