// Session reports of a real host and viewer joined through the local signaling server on loopback:
// the reports are made, fed and finished where the application does so, and arrive (or, without
// consent, do not) at the server's "/api/telemetry", which checks their tickets, keys and order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/stats/session_stats.h"
#include "demo_link.h"
#include "received_reports.h"
#include "rtc/configuration.h"
#include "signaling/temp_data_home.h"
#include "support/local_signaling_server.h"
#include "support/xvfb_display.h"
#include "telemetry/report_lifecycle.h"
#include "telemetry/spool_files.h"

namespace quennix {
namespace {

using namespace std::chrono_literals;

class ReportSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::SetDefaultBindAddresses({"127.0.0.1"});
    ASSERT_TRUE(xvfb_.ok());
    ASSERT_TRUE(server_.started());
    SessionStats::Instance().Start("app");
    ReportLifecycleHooks hooks;
    hooks.remoteDesktopSize = [] { return std::make_pair(kWidth, kHeight); };
    reports_.SetHooks(hooks);
    reports_.InitTelemetry(server_.WebSocketUrl(), home_.Folder(), false);
  }

  void TearDown() override {
    if (link_) link_->Stop();
    link_.reset();
    reports_.Shutdown();
    SessionStats::Instance().Stop();
  }

  // Runs one session to its first picture plus a few statistics seconds, then ends it as the
  // viewer's user would, finishing both reports where the application does.
  void RunSession(const std::function<void()>& duringSession = {}) {
    demo::DemoLinkEvents events;
    events.hostRequest = [this](const TelemetryTicket& t) { reports_.BeginHostReport(t); };
    events.hostAccepted = [this] { reports_.MarkHostMilestone(kMarkApproved); };
    events.hostState = [this](const std::string& s) {
      if (s == "Connected") reports_.MarkHostMilestone(kMarkIce);
    };
    events.viewerConnect = [this] { reports_.BeginViewerReport(); };
    events.viewerWaiting = [this](const TelemetryTicket& t) { reports_.OnViewerWaitingApproval(t); };
    events.viewerAccepted = [this](uint64_t now) { reports_.OnViewerAccepted(now); };
    events.viewerState = [this](const std::string& s) {
      if (s == "Connected") reports_.MarkViewerMilestone(kMarkIce);
    };
    link_ = std::make_unique<demo::DemoLink>(demo::DemoLinkOptions{server_.WebSocketUrl(), xvfb_.name(), events});
    ASSERT_TRUE(link_->Start(30s)) << link_->error();
    if (duringSession) duringSession();
    std::this_thread::sleep_for(2500ms);  // statistics seconds bring the hello and picture times
    link_->Stop();
    reports_.FinishViewerReport(SessionOutcome::kCancelled, SessionEndedBy::kUser);
    reports_.FinishHostReport(SessionOutcome::kCancelled, SessionEndedBy::kPeer);
  }

  std::vector<std::string> SpoolFiles() const {
    return ListSpoolFolder(home_.Folder() + "/telemetry").value_or(std::vector<std::string>{"(unreadable)"});
  }

  static constexpr int kWidth = 320, kHeight = 256;
  test::XvfbDisplay xvfb_{kWidth, kHeight};
  test::LocalSignalingServer server_{{"--test-hooks"}};
  test::TempDataHome home_;
  ReportLifecycle reports_{SessionStats::Instance()};
  std::unique_ptr<demo::DemoLink> link_;
};

TEST_F(ReportSessionTest, BothReportsArriveWithAValidTicketAndLayout) {
  RunSession();
  test::ReceivedReports received;
  ASSERT_TRUE(test::WaitUntil([&] { return (received = test::ReadReceivedReports(server_)).Count() >= 2; }));
  ASSERT_EQ(received.refused.size(), 0u) << received.refused.dump();
  ASSERT_EQ(received.accepted.size(), 2u);
  std::map<std::string, nlohmann::ordered_json> bySide;
  for (const auto& r : received.accepted) bySide[r["side"]] = r;
  ASSERT_EQ(bySide.count("host"), 1u);
  ASSERT_EQ(bySide.count("viewer"), 1u);

  for (const auto& [side, report] : bySide) {
    const auto& funnel = report["funnel"];
    EXPECT_EQ(funnel["outcome"], "pictured") << side << ": " << report.dump();
    for (const char* key : {"waitingMs", "approvedMs", "iceMs", "helloMs", "pictureMs"}) {
      ASSERT_TRUE(funnel.contains(key)) << side << " has no " << key << ": " << report.dump();
    }
    // The viewer sees its milestones in order. The host may send its first picture before the
    // viewer's Hello reaches it, so only the steps up to the connection are ordered there.
    const std::vector<const char*> ordered =
        side == "viewer" ? std::vector<const char*>{"waitingMs", "approvedMs", "iceMs", "helloMs", "pictureMs"}
                         : std::vector<const char*>{"waitingMs", "approvedMs", "iceMs"};
    int64_t last = -1;
    for (const char* key : ordered) {
      EXPECT_GE(funnel[key].get<int64_t>(), last) << side << " " << key;
      last = funnel[key];
    }
    EXPECT_GE(funnel["helloMs"].get<int64_t>(), funnel["iceMs"].get<int64_t>()) << side;
    EXPECT_GE(funnel["pictureMs"].get<int64_t>(), funnel["iceMs"].get<int64_t>()) << side;
    EXPECT_EQ(report["network"]["iceLocal"], "host") << side;
    EXPECT_EQ(report["platform"]["os"], "linux");
    EXPECT_GE(report["quality"]["durationS"].get<int>(), 2) << side;
    EXPECT_FALSE(report["timeline"].empty()) << side;
  }
  EXPECT_EQ(bySide["viewer"]["screen"]["remoteW"], kWidth);
  EXPECT_GT(bySide["viewer"]["network"]["bytesReceived"].get<uint64_t>(), 0u);
  EXPECT_GT(bySide["host"]["network"]["bytesSent"].get<uint64_t>(), 0u);
  EXPECT_EQ(bySide["host"]["graphics"]["encoder"], "none");
  EXPECT_TRUE(test::WaitUntil([&] { return SpoolFiles().empty(); })) << "delivered reports leave the spool";
}

TEST_F(ReportSessionTest, ConsentOffDuringTheSessionSendsAndKeepsNothing) {
  RunSession([this] { reports_.SetTelemetryConsent(false); });
  std::this_thread::sleep_for(1s);  // long enough for a report that should not exist to arrive
  EXPECT_EQ(test::ReadReceivedReports(server_).Count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(home_.Folder() + "/telemetry"));
}

}  // namespace
}  // namespace quennix
