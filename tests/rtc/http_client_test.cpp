/*
 * Runs the blocking HTTP client against a local signaling server and against listeners that never
 * reply. The tests pin down one contract: any answer from a server, even a 404, gives its status
 * and an empty error, while a request that gets no answer gives status 0 and an error text.
 * Cancelling, the body limit and calls from the event loop thread are covered as well.
 */
#include "rtc/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rtc/event_loop.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/self_signed_cert.h"
#include "support/silent_listener.h"

namespace quennix::rtc {
namespace {

using namespace std::chrono_literals;

TEST(HttpClientTest, GetsAndPostsOverOneClient) {
  test::LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  HttpClient client;
  // The first request is repeated so that the client is also tried straight after an identical
  // one.
  struct Case {
    std::string method, path, contentType, body;
    int status;
    std::string bodyPart;
  } cases[] = {
      {"GET", "/health", "", "", 200, "ok"},
      {"GET", "/health", "", "", 200, "ok"},
      {"GET", "/privacy", "", "", 200, "Privacy"},
      {"GET", "/no-such-page", "", "", 404, ""},
      {"POST", "/api/telemetry", "application/json", "{\"sessionRef\":\"x\",\"token\":\"y\"}", 403, "Unknown ticket"},
      {"POST", "/api/telemetry", "text/plain", "{}", 415, ""},
  };
  for (const auto& c : cases) {
    const HttpResponse r = c.method == "GET" ? client.Get(server.HttpUrl(c.path))
                                             : client.Post(server.HttpUrl(c.path), c.contentType, c.body);
    EXPECT_EQ(r.error, "") << c.path;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_NE(r.body.find(c.bodyPart), std::string::npos) << c.path << ": " << r.body;
  }
}

TEST(HttpClientTest, FailuresGiveNoStatus) {
  test::SilentListener silent, hanging;
  hanging.FillBacklog();
  HttpClientOptions quick;
  // Two of the cases have to run into the timeout, so it is kept short.
  quick.phaseTimeoutMs = 200;
  struct Case {
    std::string url, error;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/health", ""},
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/health", "Request timed out"},
      {"http://127.0.0.1:" + std::to_string(hanging.port()) + "/health", "Request timed out"},
      {"not a url", "Invalid URL"},
  };
  for (const auto& c : cases) {
    // A new client for each case, so that no failure can affect the next one.
    HttpClient client(quick);
    const HttpResponse r = client.Get(c.url);
    EXPECT_EQ(r.status, 0) << c.url;
    EXPECT_FALSE(r.error.empty()) << c.url;
    // Only the cases that name a text are compared; for the refused connection, some error is
    // enough.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error, c.error) << c.url;
    }
  }
}

TEST(HttpClientTest, SelfSignedCertificateIsRefused) {
  test::TempDir dir;
  test::SelfSignedCert cert;
  ASSERT_TRUE(test::MakeSelfSignedCert(dir.path(), cert));
  test::LocalSignalingServer server({"--tls-cert", cert.certFile, "--tls-key", cert.keyFile});
  ASSERT_TRUE(server.started());
  // Default options: nothing tells the client to accept this certificate, so the request has to
  // fail before there is a status.
  HttpClient client;
  const HttpResponse r = client.Get(server.HttpUrl("/health"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
}

TEST(HttpClientTest, CancelEndsAHangingRequestAndEveryLaterOne) {
  test::SilentListener silent;
  HttpClientOptions slow;
  // At 60 seconds the timeout cannot be what ends the request; only the Cancel after 200 ms can.
  slow.phaseTimeoutMs = 60000;
  HttpClient client(slow);
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    client.Cancel();
  });
  const HttpResponse r = client.Get("http://127.0.0.1:" + std::to_string(silent.port()) + "/health");
  canceller.join();
  EXPECT_EQ(r.error, "Request cancelled");
  // Cancel is lasting: the client stays unusable and gives the same error without regard to the
  // address.
  EXPECT_EQ(client.Get("http://127.0.0.1:1/").error, "Request cancelled");
}

TEST(HttpClientTest, BodyIsCutAtTheLimitAndEventThreadIsRefused) {
  test::LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  HttpClientOptions small;
  small.maxBodyBytes = 10;
  HttpClient client(small);
  const HttpResponse r = client.Get(server.HttpUrl("/privacy"));
  // Reaching the limit shortens the body but keeps the status of the answer.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 10u);

  HttpResponse onLoop;
  // Invoke runs the call on the loop's own thread, where a blocking request would hold up all the
  // loop's other work. It has to come back with an error instead of waiting.
  EventLoop::Instance().Invoke([&] { onLoop = client.Get(server.HttpUrl("/health")); });
  EXPECT_EQ(onLoop.status, 0);
  EXPECT_FALSE(onLoop.error.empty());
}

}  // namespace
}  // namespace quennix::rtc
