#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "signaling/host_identity.h"
#include "signaling/host_server_selection.h"
#include "signaling/server_latency_probe.h"
#include "support/local_signaling_server.h"
#include "support/log_capture.h"
#include "support/net_helpers.h"
#include "support/silent_listener.h"
#include "temp_data_home.h"

namespace quennix {
namespace {

using test::LocalSignalingServer;

// Passing the port of an earlier URL guarantees a different one, since two calls for a free port
// may return the same number. The default 0 excludes no usable port.
std::string RefusedUrl(int notPort = 0) {
  int port = test::FreeLoopbackPort();
  while (port == notPort) port = test::FreeLoopbackPort();
  return "ws://127.0.0.1:" + std::to_string(port) + "/";
}

TEST(ServerLatencyProbeTest, HealthAnswers) {
  // The range [-1, 0) admits only -1, the result for a failed probe, so status 204 counts as a
  // failure just like 503. With delays of 400 and 0 ms, a result of 400 or more would mean the
  // slow first request was counted.
  struct Case {
    std::vector<std::string> args;
    int64_t atLeast, below;  // the result lies in [atLeast, below)
  } cases[] = {
      {{}, 0, 1000},
      {{"--health-status", "204"}, -1, 0},
      {{"--health-status", "503"}, -1, 0},
      // A slow cold request and a fast second one: the smaller counts.
      {{"--health-delays", "400,0"}, 0, 400},
      // A good first answer and a failing second one: the first counts.
      {{"--health-delays", "200", "--health-ok-count", "1"}, 200, 100000},
  };
  for (const auto& c : cases) {
    LocalSignalingServer server(c.args);
    ASSERT_TRUE(server.started());
    const int64_t ms = ProbeServerLatency(server.WebSocketUrl(), 2500);
    EXPECT_GE(ms, c.atLeast) << testing::PrintToString(c.args);
    EXPECT_LT(ms, c.below) << testing::PrintToString(c.args);
  }
  // A refused connection, a scheme other than those for web sockets and a URL with user
  // information all give -1.
  EXPECT_EQ(ProbeServerLatency(RefusedUrl(), 2500), -1);
  EXPECT_EQ(ProbeServerLatency("ftp://127.0.0.1:1/", 2500), -1);
  EXPECT_EQ(ProbeServerLatency("wss://user@127.0.0.1:1/", 2500), -1);
}

// Runs a selection to its end and returns the chosen URL.
std::string Choose(const std::vector<SignalingServerEntry>& servers) {
  // Declared before the selection so that it outlives the callback that refers to it. A promise
  // takes one value, so a second report would throw.
  std::promise<std::string> chosen;
  HostServerSelection selection(servers, [&](const std::string& url) { chosen.set_value(url); });
  selection.Start();
  return chosen.get_future().get();
}

TEST(HostServerSelectionTest, FasterServerWinsAndEveryResultIsLogged) {
  test::TempDataHome home;
  LocalSignalingServer slow({"--health-delays", "300"}), fast;
  ASSERT_TRUE(slow.started());
  ASSERT_TRUE(fast.started());
  test::LogCapture log;
  // The slow server comes first in the list, so list order cannot explain the win of the fast one.
  EXPECT_EQ(Choose({{slow.WebSocketUrl(), "123456789"}, {fast.WebSocketUrl(), "123456789"}}), fast.WebSocketUrl());
  auto latencyOf = [&](const std::string& url) -> int64_t {
    const std::string prefix = "[INFO ] [Quennix] Host: " + url + " answered in ";
    for (const auto& line : log.Stop()) {
      const size_t at = line.find(prefix);
      if (at != std::string::npos) return std::stoll(line.substr(at + prefix.size()));
    }
    // Tells a missing log line apart from a logged failure, which reads -1.
    return -2;
  };
  EXPECT_GE(latencyOf(slow.WebSocketUrl()), 300);
  EXPECT_GE(latencyOf(fast.WebSocketUrl()), 0);
  EXPECT_LT(latencyOf(fast.WebSocketUrl()), latencyOf(slow.WebSocketUrl()));
}

TEST(HostServerSelectionTest, NoAnswerChoosesTheFirst) {
  test::TempDataHome home;
  const std::string a = RefusedUrl(), b = RefusedUrl(std::stoi(a.substr(a.rfind(':') + 1)));
  test::LogCapture log;
  EXPECT_EQ(Choose({{a, "1"}, {b, "2"}}), a);
  EXPECT_TRUE(log.Contains("Host: " + a + " did not answer"));
  EXPECT_TRUE(log.Contains("Host: " + b + " did not answer"));
  EXPECT_FALSE(log.Contains("answered in"));
}

TEST(HostServerSelectionTest, SavedIdOrSingleServerNeedsNoProbe) {
  test::TempDataHome home;
  const std::string a = RefusedUrl(), b = RefusedUrl(std::stoi(a.substr(a.rfind(':') + 1)));
  test::LogCapture log;
  EXPECT_EQ(Choose({{a, "1"}}), a);
  // With probes, nobody answering would give the first server; the saved ID picks its own.
  ASSERT_TRUE(SaveHostIdentity("912345678", "token"));
  EXPECT_EQ(Choose({{a, "12345678"}, {b, "9"}}), b);
  EXPECT_FALSE(log.Contains("answered in"));
  EXPECT_FALSE(log.Contains("did not answer"));
}

TEST(HostServerSelectionTest, StopCancelsProbesAndReportsNothing) {
  test::TempDataHome home;
  test::SilentListener s1, s2;
  std::atomic<bool> called{false};
  {
    HostServerSelection selection({{"ws://127.0.0.1:" + std::to_string(s1.port()), "1"},
                                   {"ws://127.0.0.1:" + std::to_string(s2.port()), "2"}},
                                  [&](const std::string&) { called = true; });
    selection.Start();
    // Gives the probes time to start, so that Stop meets them under way. The flag is read after
    // the selection is destroyed, which also covers a report from its destructor.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    selection.Stop();
  }
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quennix
