/*
 * Runs the uploader against a real signaling server, a port where nothing listens and a listener
 * that stays silent. Start takes the endpoint and the spool folder, Spool queues a report, and a
 * worker writes it to the folder, posts it and removes the file once an HTTP answer has come. Stop
 * ends the worker and leaves unanswered reports on disk for the next Start. Spool does nothing
 * before Start or after Stop.
 */
#include "telemetry/telemetry_uploader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/private_file.h"
#include "received_reports.h"
#include "signaling/temp_data_home.h"
#include "support/file_mode.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/silent_listener.h"
#include "telemetry/spool_files.h"

namespace quennix {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> SpoolNames(const std::string& dir) {
  return ListSpoolFolder(dir).value_or(std::vector<std::string>{});
}

std::string Report(int n) { return "{\"schema\":1,\"sessionRef\":\"ref" + std::to_string(n) + "\",\"token\":\"secret-token\"}"; }

class TelemetryUploaderTest : public ::testing::Test {
 protected:
  std::string Spool() const { return home_.Folder() + "/telemetry"; }
  static std::string Endpoint(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/api/telemetry"; }
  test::TempDataHome home_;
};

// The server is down when the reports are made: they wait in the spool (five at most, protected,
// the user's alone) and go out at the next start; any HTTP answer, a refusal too, ends them.
TEST_F(TelemetryUploaderTest, ReportsSpooledWhileTheServerIsDownGoOutAtTheNextStart) {
  // The server started below takes the same port: each file names its endpoint, and Start sends
  // only the files kept for the endpoint it is given.
  const int port = test::FreeLoopbackPort();
  {
    TelemetryUploader uploader;
    uploader.Start(Endpoint(port), Spool());
    for (int i = 0; i < 7; ++i) uploader.Spool(Report(i));
    // An empty queue means that the worker has taken the reports, not that a post has finished.
    ASSERT_TRUE(test::WaitUntil([&] { return uploader.QueuedCount() == 0; }));
    uploader.Stop();
  }
  std::vector<std::string> names = SpoolNames(Spool());
  ASSERT_EQ(names.size(), kSpoolKeepCount);
  for (const std::string& name : names) {
    EXPECT_GT(ParseSpoolFileTime(name), 0) << name;
    EXPECT_EQ(test::ModeOf(Spool() + "/" + name), 0600) << name;
    const std::string stored = ReadPrivateFile(Spool() + "/" + name, 1 << 20).value_or("");
    EXPECT_EQ(stored.find("secret-token"), std::string::npos) << "the token is not in clear on disk";
  }
  // A report kept for another server stays where it is; being the newest file it also pushes the
  // oldest of the five out of the keep count.
  const std::string foreign = Spool() + "/" + MakeSpoolFileName(WallClockMs(), "0000abcd");
  std::ofstream(foreign) << FormatSpoolFile("http://127.0.0.1:1/api/telemetry", Report(99));

  test::LocalSignalingServer server({"--port", std::to_string(port), "--test-hooks"});
  ASSERT_TRUE(server.started());
  TelemetryUploader uploader;
  uploader.Start(Endpoint(port), Spool());
  ASSERT_TRUE(test::WaitUntil([&] { return SpoolNames(Spool()).size() == 1; })) << SpoolNames(Spool()).size();
  EXPECT_TRUE(std::filesystem::exists(foreign));
  const test::ReceivedReports received = test::ReadReceivedReports(server);
  // With the foreign file there are six, so the oldest goes and four are left to post. The server
  // refuses them, and their files are removed all the same.
  ASSERT_EQ(received.refused.size(), kSpoolKeepCount - 1) << received.refused.dump();
  EXPECT_EQ(received.refused[0]["status"], 403);
}

TEST_F(TelemetryUploaderTest, WithoutASpoolFolderReportsAreStillSent) {
  test::LocalSignalingServer server({"--test-hooks"});
  ASSERT_TRUE(server.started());
  TelemetryUploader uploader;
  uploader.Spool(Report(0));  // not started: dropped
  uploader.Start(server.HttpUrl("/api/telemetry"), "");
  uploader.Spool("");  // nothing to send
  uploader.Spool(Report(1));
  // One arrival is expected from three calls, since the first came before Start and the second was
  // empty.
  ASSERT_TRUE(test::WaitUntil([&] { return test::ReadReceivedReports(server).Count() == 1; }));
  // An empty spool path must keep the uploader off the disk, even from creating the data folder.
  EXPECT_FALSE(std::filesystem::exists(home_.Folder()));
  uploader.Stop();
  uploader.Spool(Report(2));  // stopped: dropped
  EXPECT_EQ(uploader.QueuedCount(), 0u);
}

TEST_F(TelemetryUploaderTest, StopAbortsAPostThatNeverAnswers) {
  // A filled backlog leaves the connect itself pending, so the two cases have Stop break off
  // different waits.
  struct Case {
    const char* what;
    bool fillBacklog;
  } cases[] = {{"connected, no answer", false}, {"connect never completes", true}};
  for (const Case& c : cases) {
    test::SilentListener silent;
    if (c.fillBacklog) silent.FillBacklog();
    TelemetryUploaderOptions slow;
    slow.timeoutMs = 30000;  // so that only the abort can end the post in time
    TelemetryUploader uploader(slow);
    uploader.Start(Endpoint(silent.port()), Spool());
    uploader.Spool(Report(0));
    ASSERT_TRUE(test::WaitUntil([&] { return uploader.QueuedCount() == 0; })) << c.what;
    std::this_thread::sleep_for(200ms);  // the post is under way
    const auto start = std::chrono::steady_clock::now();
    uploader.Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 1s) << c.what << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(SpoolNames(Spool()).size(), 1u) << c.what << ": an aborted post stays spooled";
    // Both cases share the folder; a file left by the first would make the second count two.
    std::filesystem::remove_all(Spool());
  }
}

TEST_F(TelemetryUploaderTest, StartsAgainAfterStopWithAFreshConnection) {
  test::LocalSignalingServer server({"--test-hooks"});
  ASSERT_TRUE(server.started());
  TelemetryUploader uploader;
  for (int round = 1; round <= 2; ++round) {
    uploader.Start(server.HttpUrl("/api/telemetry"), Spool());
    uploader.Spool(Report(round));
    // The server counts over both rounds, so the total equals the round number.
    ASSERT_TRUE(test::WaitUntil([&] { return test::ReadReceivedReports(server).Count() == static_cast<size_t>(round); }))
        << "round " << round;
    // The file goes only after the answer, so the server can have the report while the file still
    // exists; stopping then could leave it for the next round.
    ASSERT_TRUE(test::WaitUntil([&] { return SpoolNames(Spool()).empty(); }));
    uploader.Stop();
  }
}

}  // namespace
}  // namespace quennix
