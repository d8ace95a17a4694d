// The report lifecycle against the local signaling server, with statistics seconds given by hand.
#include "telemetry/report_lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/clock.h"
#include "platform/ini_file.h"
#include "platform/system_facts.h"
#include "received_reports.h"
#include "signaling/temp_data_home.h"
#include "support/local_signaling_server.h"
#include "support/log_capture.h"
#include "support/silent_listener.h"
#include "telemetry/spool_files.h"

namespace quennix {
namespace {

// The hook set by Init captures this, and reports_ holds a reference to stats_. reports_ is
// therefore declared last: it is destroyed first, while the server, the statistics and the counter
// still exist. Each test starts telemetry itself, since the URL, the hooks and the environment
// switch differ.
class ReportLifecycleTest : public ::testing::Test {
 protected:
  void Init(const std::string& url, bool envOff = false) {
    ReportLifecycleHooks hooks;
    // Read when called, not copied here, so a test can raise heldReleased_ in the middle of a
    // session and see it in the report.
    hooks.heldInputsReleased = [this] { return heldReleased_.load(); };
    hooks.remoteDesktopSize = [] { return std::make_pair(320, 256); };
    reports_.SetHooks(hooks);
    reports_.InitTelemetry(url, home_.Folder(), envOff);
  }
  // The reports the server was sent (all refused: these tickets were not issued by it).
  nlohmann::ordered_json WaitForReports(size_t n) {
    test::ReceivedReports received;
    // Each poll overwrites received, so after the wait it holds the last answer. The wait accepts
    // more than n reports, which is why callers check the exact size afterwards.
    EXPECT_TRUE(test::WaitUntil([&] { return (received = test::ReadReceivedReports(server_)).Count() >= n; }));
    nlohmann::ordered_json reports = nlohmann::ordered_json::array();
    for (const auto& r : received.refused) reports.push_back(r["report"]);
    return reports;
  }
  std::string Spool() const { return home_.Folder() + "/telemetry"; }

  test::TempDataHome home_;
  test::LocalSignalingServer server_{{"--test-hooks"}};
  SessionStats stats_;  // not started: its seconds come from the test
  std::atomic<uint64_t> heldReleased_{0};
  ReportLifecycle reports_{stats_};
};

TEST_F(ReportLifecycleTest, ReportsFollowTheSessionsOfBothSides) {
  ASSERT_TRUE(server_.started());
  Init(server_.WebSocketUrl());

  reports_.BeginHostReport({"hostref", "hosttoken"});
  reports_.MarkHostMilestone(kMarkApproved);
  stats_.firstViewerHelloUs = NowMicros();
  stats_.firstPictureSentUs = NowMicros();
  stats_.resyncRequestsReceived += 2;
  SessionStats::Sample second;
  second.hostFps = 30;
  second.bytesSent = 4000;
  second.rttMs = 2.5;
  reports_.OnStatsSample(second);
  reports_.FinishHostReport(SessionOutcome::kCancelled, SessionEndedBy::kPeer);
  reports_.FinishHostReport(SessionOutcome::kError, SessionEndedBy::kError);  // none open: nothing

  reports_.BeginViewerReport();
  reports_.OnViewerWaitingApproval({"viewerref1", "viewertoken"});
  reports_.BeginViewerReport();  // Connect again: the first ends as cancelled by the user
  reports_.OnViewerWaitingApproval({"viewerref2", "viewertoken"});
  reports_.OnViewerAccepted(NowMicros());
  stats_.keyFrameRequestsSent += 3;
  heldReleased_ += 2;
  reports_.OnStatsSample(second);
  reports_.FinishViewerReport(SessionOutcome::kRejected, SessionEndedBy::kPeer);

  const auto reports = WaitForReports(3);
  ASSERT_EQ(reports.size(), 3u);
  const auto& host = reports[0];
  EXPECT_EQ(host["side"], "host");
  EXPECT_EQ(host["sessionRef"], "hostref");
  EXPECT_EQ(host["reportId"].get<std::string>().size(), 32u);
  EXPECT_EQ(host["installMonthId"].get<std::string>().size(), 16u);
  EXPECT_EQ(host["platform"]["os"], "linux");
  EXPECT_EQ(host["graphics"]["encoder"], "none");  // no host session told otherwise
  EXPECT_EQ(host["graphics"]["videoLayer"], false);
  // No graphics adapter on this machine (as on most servers): the vendor is left out, not "none".
  const bool noAdapter = GraphicsVendorId() == 0;
  if (noAdapter) EXPECT_FALSE(host["graphics"].contains("adapterVendor")) << host.dump();
  EXPECT_EQ(host["funnel"]["outcome"], "pictured");
  EXPECT_TRUE(host["funnel"].contains("helloMs") && host["funnel"].contains("pictureMs")) << host.dump();
  EXPECT_EQ(host["quality"]["resyncRequests"], 2);
  EXPECT_EQ(host["network"]["bytesSent"], 4000);
  EXPECT_EQ(host["end"]["by"], "peer");

  const auto& first = reports[1];
  EXPECT_EQ(first["sessionRef"], "viewerref1");
  EXPECT_EQ(first["funnel"].size(), 2u) << first.dump();
  EXPECT_TRUE(first["funnel"].contains("waitingMs"));
  EXPECT_EQ(first["funnel"]["outcome"], "cancelled");
  EXPECT_EQ(first["end"]["by"], "user");

  const auto& viewer = reports[2];
  EXPECT_EQ(viewer["sessionRef"], "viewerref2");
  EXPECT_EQ(viewer["funnel"]["outcome"], "rejected");
  EXPECT_EQ(viewer["graphics"]["decoder"], "none");
  EXPECT_EQ(viewer["graphics"]["videoLayer"], false);
  EXPECT_FALSE(viewer["graphics"].contains("gpuDecode"));
  if (noAdapter) EXPECT_FALSE(viewer["graphics"].contains("adapterVendor")) << viewer.dump();
  EXPECT_EQ(viewer["quality"]["keyframeRequests"], 3);
  EXPECT_EQ(viewer["end"]["heldKeysReleased"], 2);
  EXPECT_EQ(viewer["quality"]["tileCacheCap"], 0);
  EXPECT_TRUE(test::WaitUntil([&] { return ListSpoolFolder(Spool()).value_or(std::vector<std::string>{1}).empty(); }));
  reports_.Shutdown();
}

TEST_F(ReportLifecycleTest, GraphicsFieldsSayWhatTheSessionsSaw) {
  ASSERT_TRUE(server_.started());
  ReportVideoStatus status;
  status.vendorId = 0x10DE;
  status.encoderName = "NVIDIA H.264 Encoder MFT";
  status.hardware = true;
  status.zeroCopy = true;
  status.videoLayerOn = true;
  status.gdiCaptureSeen = true;
  ReportLifecycleHooks hooks;
  // The host's graphics come from this status, the viewer's vendor from rendererVendorId.
  // Different vendors, 0x10DE for nvidia and 0x8086 for intel, show up a mix-up of the two
  // sources.
  hooks.hostVideoStatus = [&] { return std::optional<ReportVideoStatus>(status); };
  hooks.remoteDesktopSize = [] { return std::make_pair(130, 64); };  // 3 x 1 cells
  hooks.rendererVendorId = [] { return 0x8086u; };
  reports_.SetHooks(hooks);
  reports_.InitTelemetry(server_.WebSocketUrl(), home_.Folder(), false);

  reports_.BeginHostReport({"hostref", "hosttoken"});
  reports_.FinishHostReport(SessionOutcome::kCancelled, SessionEndedBy::kUser);

  reports_.BeginViewerReport();
  reports_.OnViewerWaitingApproval({"viewerref", "viewertoken"});
  const uint64_t accepted = NowMicros();
  reports_.OnViewerAccepted(accepted);
  // Without this call the gpuDecode key is absent, as the previous test expects.
  reports_.SetViewerGpuDecode(true);
  SessionStats::Sample second;
  second.videoBytesReceived = 100;
  second.bytesReceived = 400;
  second.timeline.firstPictureUs = 1000;
  second.timeline.lossyCells = 1;
  reports_.OnStatsSample(second);  // the picture milestone comes from this second
  reports_.OnStatsSample(second);  // and this one counts a lossy share of 1 in 3
  reports_.FinishViewerReport(SessionOutcome::kHostLeft, SessionEndedBy::kPeer);

  const auto reports = WaitForReports(2);
  ASSERT_EQ(reports.size(), 2u);
  // Comparing the dumped text checks the key order and the absence of further keys along with the
  // values.
  EXPECT_EQ(reports[0]["graphics"].dump(),
            R"({"adapterVendor":"nvidia","encoder":"nvenc","zeroCopy":true,"gdiFallback":true,"videoLayer":true})");
  const auto& viewer = reports[1];
  EXPECT_EQ(viewer["graphics"].dump(),
            R"({"adapterVendor":"intel","decoder":"hardware","gpuDecode":true,"videoLayer":true})");
  EXPECT_EQ(viewer["screen"].dump(), R"({"remoteW":130,"remoteH":64})");
  EXPECT_EQ(viewer["quality"]["lossyShare"], 0.333);
  // Both seconds carry 100 video bytes out of 400 received, so the share is 200 / 800 = 0.25.
  EXPECT_EQ(viewer["quality"]["videoByteShare"], 0.25);
  // firstPictureUs was 1000 microseconds, counted from the acceptance, so the picture comes 1 ms
  // after approvedMs.
  EXPECT_EQ(viewer["funnel"]["pictureMs"], viewer["funnel"]["approvedMs"].get<int64_t>() + 1);
  reports_.Shutdown();
}

TEST_F(ReportLifecycleTest, ConsentOffLeavesNothingToSendOrKeep) {
  test::SilentListener silent;  // every post hangs
  Init("ws://127.0.0.1:" + std::to_string(silent.port()) + "/");
  reports_.BeginHostReport({"hostref", "hosttoken"});
  reports_.FinishHostReport(SessionOutcome::kCancelled, SessionEndedBy::kUser);
  reports_.BeginHostReport({"hostref2", "hosttoken"});
  reports_.FinishHostReport(SessionOutcome::kCancelled, SessionEndedBy::kUser);
  reports_.BeginViewerReport();
  // Finished reports are on disk before they are delivered, so both files are there although no
  // post completes. The viewer report is still open and has no file.
  ASSERT_EQ(ListSpoolFolder(Spool()).value_or(std::vector<std::string>{}).size(), 2u);
  ASSERT_TRUE(test::WaitUntil([&] { return reports_.Uploader().QueuedCount() <= 1; }));  // one post under way

  // The checks follow without a wait: when this call returns, the folder, the open report and the
  // queue are gone and the uploader has stopped, even with a post hanging.
  reports_.SetTelemetryConsent(false);
  EXPECT_FALSE(std::filesystem::exists(Spool()));
  EXPECT_FALSE(reports_.HasViewerReport());
  EXPECT_EQ(reports_.Uploader().QueuedCount(), 0u);
  EXPECT_FALSE(reports_.Uploader().IsRunning());
  EXPECT_EQ(ReadIniValue(home_.Folder() + "/settings.ini", "telemetry", "enabled"), "0");

  reports_.BeginHostReport({"hostref3", "hosttoken"});
  EXPECT_FALSE(reports_.HasHostReport());
  reports_.FinishHostReport(SessionOutcome::kCancelled, SessionEndedBy::kUser);
  // Goes past the lifecycle straight to the uploader, which must itself refuse to write or queue
  // while consent is off.
  reports_.Uploader().Spool("{\"schema\":1}");
  EXPECT_FALSE(std::filesystem::exists(Spool()));
  EXPECT_EQ(reports_.Uploader().QueuedCount(), 0u);

  reports_.SetTelemetryConsent(true);
  EXPECT_TRUE(reports_.Uploader().IsRunning());
  reports_.BeginHostReport({"hostref4", "hosttoken"});
  EXPECT_TRUE(reports_.HasHostReport());
  // Shutdown with a host report still open must not leave it open.
  reports_.Shutdown();
  EXPECT_FALSE(reports_.HasHostReport());
}

TEST_F(ReportLifecycleTest, EnvironmentSwitchMeansNoReportsAtAll) {
  // Must exist before Init, which logs the line counted below.
  test::LogCapture log;
  Init(server_.WebSocketUrl(), true);
  reports_.SetTelemetryConsent(true);  // no effect
  reports_.BeginHostReport({"hostref", "hosttoken"});
  reports_.BeginViewerReport();
  EXPECT_FALSE(reports_.HasHostReport());
  EXPECT_FALSE(reports_.HasViewerReport());
  EXPECT_FALSE(reports_.Uploader().IsRunning());
  EXPECT_EQ(log.Count("QUENNIX_TELEMETRY=0: no session reports."), 1u);
  // Not even the data folder is made, so the SetTelemetryConsent call above wrote no settings.ini
  // either.
  EXPECT_FALSE(std::filesystem::exists(home_.Folder()));
  reports_.Shutdown();
}

}  // namespace
}  // namespace quennix
