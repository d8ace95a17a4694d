// The local signaling server takes a session report only with a ticket it issued and the report's
// own layout; the report the system writes passes, altered ones do not.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "received_reports.h"
#include "rtc/http_client.h"
#include "signaling/signaling_client.h"
#include "support/local_signaling_server.h"
#include "telemetry/session_report.h"

namespace quennix {
namespace {

// A viewer's report ticket, as the server hands it out when a viewer joins a registered host.
TelemetryTicket JoinForTicket(const test::LocalSignalingServer& server) {
  // Both clients run in this process: the host registers, the viewer joins with the id and pin the
  // host received, and the ticket is read once the viewer waits for approval. The callbacks and
  // this function share id, pin and waiting under the mutex.
  SignalingClient host, viewer;
  std::mutex mutex;
  std::condition_variable changed;
  std::string id, pin;
  bool waiting = false;
  host.SetOnConnected([&] { host.SendRegister(); });
  host.callbacks.onRegistered = [&](const std::string& i, const std::string& p) {
    std::lock_guard<std::mutex> lock(mutex);
    id = i, pin = p;
    changed.notify_all();
  };
  viewer.SetOnConnected([&] {
    std::lock_guard<std::mutex> lock(mutex);
    viewer.SendJoin(id, pin);
  });
  viewer.callbacks.onWaitingApproval = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    waiting = true;
    changed.notify_all();
  };
  host.Connect(server.WebSocketUrl());
  {
    std::unique_lock<std::mutex> lock(mutex);
    // On a timeout the empty ticket goes back to the caller, whose check of the token then fails
    // the test.
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return !id.empty(); })) return {};
  }
  // Connects after the host is registered, because the viewer's connected callback sends id and
  // pin at once.
  viewer.Connect(server.WebSocketUrl());
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting; });
  TelemetryTicket ticket = viewer.GetTelemetryTicket();
  // The callbacks take the same mutex, so it is released before the clients close; one still
  // running can then finish.
  lock.unlock();
  viewer.Close();
  host.Close();
  return ticket;
}

// Changes the first match only. A missing match gives an empty string, which the loop's
// ASSERT_FALSE turns into a failure, so a case whose pattern no longer fits the report is not
// posted unaltered.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? "" : text.replace(at, from.size(), to);
}

TEST(ReportServerCheckTest, OnlyIssuedTicketsAndTheReportLayoutAreTaken) {
  test::LocalSignalingServer server({"--test-hooks"});
  ASSERT_TRUE(server.started());
  const TelemetryTicket ticket = JoinForTicket(server);
  ASSERT_FALSE(ticket.token.empty());

  SystemInfo info;
  info.side = 1;
  info.reportId = "0123456789abcdef0123456789abcdef";
  info.appVersion = "1.0.0";
  info.build = "abcf919";
  info.tileCacheCap = 0;
  SessionReport report(info, 1000);
  report.SetTicket(ticket.ref, ticket.token);
  const std::string good = report.Build(2000);
  ASSERT_FALSE(good.empty());
  std::string otherToken = ticket.token;  // differs in its first digit, whatever that digit is
  otherToken[0] = otherToken[0] == 'a' ? 'b' : 'a';

  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* reason;
  } cases[] = {
      {"a host key in a viewer report", Replace(good, "\"decodeErrors\":0", "\"decodeErrors\":0,\"ltrRecoveries\":0"), 422,
       "viewer report: has quality.ltrRecoveries"},
      {"keys out of order", Replace(good, "\"client\":\"native\",\"appVersion\":\"1.0.0\"",
                                    "\"appVersion\":\"1.0.0\",\"client\":\"native\""), 422, "out of order"},
      {"a blank", Replace(good, "\"schema\":1", "\"schema\": 1"), 422, "blanks"},
      {"a key of its own", Replace(good, "\"schema\":1", "\"schema\":1,\"extra\":2"), 422, "unknown key extra"},
      {"another ticket", Replace(good, ticket.token, otherToken), 403, "Unknown ticket"},
      {"the report as written", good, 204, nullptr},
  };
  rtc::HttpClient client;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.body.empty()) << c.what;
    const rtc::HttpResponse r = client.Post(server.HttpUrl("/api/telemetry"), "application/json", c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.reason) {
      EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.what << ": " << r.body;
    }
  }
  const test::ReceivedReports received = test::ReadReceivedReports(server);
  ASSERT_EQ(received.accepted.size(), 1u);
  EXPECT_EQ(received.accepted[0].dump(), nlohmann::ordered_json::parse(good).dump());
}

}  // namespace
}  // namespace quennix
