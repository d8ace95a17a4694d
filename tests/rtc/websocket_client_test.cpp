/*
 * Drives WebSocketClient against local servers, some scripted and some that never answer, and
 * checks which handlers run and in what order. Most tests hook the handlers up with Record, call
 * Open, wait for one event and then compare the recorded list. A failed connection shows as one
 * "error:" entry followed by "closed", a wanted close as "closed" alone. The short sleeps after
 * "closed" give a surplus event time to appear before the list is read. Tests that connect declare
 * the recorder and the thread flag before the client, because the handlers hold references to
 * them.
 */
#include "rtc/websocket_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "rtc/event_loop.h"
#include "rtc/http_client.h"
#include "support/event_recorder.h"
#include "support/local_signaling_server.h"
#include "support/net_helpers.h"
#include "support/self_signed_cert.h"
#include "support/silent_listener.h"

namespace quennix::rtc {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::LocalSignalingServer;
using test::SilentListener;

// Records every handler of a socket as "open", "closed", "error:<text>", "text:<text>", "binary:<n>",
// and whether each ran on the event thread.
void Record(WebSocketClient& ws, EventRecorder& events, bool& offThread) {
  // Each handler keeps a copy of this lambda, which would otherwise be gone once Record returns.
  // The flag it refers to belongs to the caller and is only ever set to true, so one call on a
  // wrong thread stays visible.
  auto check = [&offThread] {
    if (!EventLoop::Instance().IsCurrentThread()) offThread = true;
  };
  ws.OnOpen([&, check] { check(); events.Add("open"); });
  ws.OnClosed([&, check] { check(); events.Add("closed"); });
  ws.OnError([&, check](const std::string& text) { check(); events.Add("error:" + text); });
  ws.OnMessage([&, check](const WebSocketClient::Message& m) {
    check();
    if (const auto* text = std::get_if<std::string>(&m)) {
      events.Add("text:" + *text);
    } else {
      // Only the size of a binary message is kept: the five bytes of "bytes" become "binary:5".
      events.Add("binary:" + std::to_string(std::get<std::vector<uint8_t>>(m).size()));
    }
  });
}

size_t CountOf(const std::vector<std::string>& events, const std::string& prefix) {
  // Searching backwards from position 0 can match only at the very start, so a prefix found later
  // in an event does not count.
  return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

std::string WriteScript(const std::string& folder, const std::string& json) {
  const std::string path = folder + "/script.json";
  std::ofstream(path) << json;
  return path;
}

TEST(WebSocketClientTest, UnusableUrlsThrowAtOnce) {
  // The last two have a WebSocket scheme but no host. A bad URL is reported by the exception from
  // Open itself, so a caller cannot rely on OnError for it.
  for (const std::string url : {"", "not a url", "http://127.0.0.1:1/", "ftp://127.0.0.1/", "ws://", "wss:///path"}) {
    WebSocketClient ws;
    EventRecorder events;
    bool offThread = false;
    Record(ws, events, offThread);
    EXPECT_THROW(ws.Open(url), std::invalid_argument) << url;
    EXPECT_FALSE(ws.IsOpen());
  }
}

TEST(WebSocketClientTest, ExchangesTextAndClosesOnce) {
  LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  EventRecorder events;
  bool offThread = false;
  WebSocketClient ws;
  Record(ws, events, offThread);
  EXPECT_FALSE(ws.Send("{\"type\":\"register\"}"));  // not open yet
  ws.Open(server.WebSocketUrl());
  ASSERT_TRUE(events.WaitFor("open"));
  EXPECT_TRUE(ws.IsOpen());
  EXPECT_TRUE(ws.Send("{\"type\":\"register\"}"));
  // The id in the reply is not known beforehand, so only the start of the text is given.
  ASSERT_TRUE(events.WaitFor("text:{\"id\":", 30s, true));
  ws.Close();
  // IsOpen turns false as soon as Close returns, while the "closed" event is still awaited on the
  // next line.
  EXPECT_FALSE(ws.IsOpen());
  ASSERT_TRUE(events.WaitFor("closed"));
  std::this_thread::sleep_for(200ms);
  const auto all = events.Events();
  EXPECT_EQ(CountOf(all, "closed"), 1u);
  EXPECT_EQ(CountOf(all, "error:"), 0u);
  EXPECT_FALSE(offThread);
  EXPECT_FALSE(ws.Send("late"));
}

TEST(WebSocketClientTest, RefusedPortGivesErrorThenClosed) {
  EventRecorder events;
  bool offThread = false;
  WebSocketClient ws;
  Record(ws, events, offThread);
  ws.Open("ws://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/");
  ASSERT_TRUE(events.WaitFor("closed"));
  std::this_thread::sleep_for(200ms);
  const auto all = events.Events();
  // Exactly two events also proves that "open" was never raised for a connection that was refused.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].rfind("error:", 0), 0u) << all[0];
  EXPECT_EQ(all[1], "closed");
  EXPECT_FALSE(offThread);
}

TEST(WebSocketClientTest, ScriptedFramesArriveInOrderAndCleanCloseIsNoError) {
  test::TempDir dir;
  // Status 1000 is the normal WebSocket closure, which is why the expected list holds no "error:"
  // entry.
  const std::string script = WriteScript(
      dir.path(), R"([{"text":"one"},{"binary":"bytes"},{"text":"three"},{"close":1000}])");
  LocalSignalingServer server({"--script", script});
  ASSERT_TRUE(server.started());
  EventRecorder events;
  bool offThread = false;
  WebSocketClient ws;
  Record(ws, events, offThread);
  ws.Open(server.WebSocketUrl());
  ASSERT_TRUE(events.WaitFor("closed"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"open", "text:one", "binary:5", "text:three", "closed"}));
  EXPECT_FALSE(offThread);
}

TEST(WebSocketClientTest, MessageLimitIs256KiB) {
  test::TempDir dir;
  // The limit is 262144 bytes. The first text is "a" plus 262143 bytes of padding, which makes
  // 262144; the second is "b" plus 262144, which makes 262145.
  const size_t limit = 256 * 1024;
  // The first frame is exactly at the limit and arrives; the second is one byte over and fails the socket.
  const std::string script = WriteScript(dir.path(), "[{\"text\":\"a\",\"pad\":" + std::to_string(limit - 1) +
                                                         "},{\"text\":\"b\",\"pad\":" + std::to_string(limit) + "}]");
  LocalSignalingServer server({"--script", script});
  ASSERT_TRUE(server.started());
  EventRecorder events;
  bool offThread = false;
  WebSocketClient ws;
  Record(ws, events, offThread);
  ws.Open(server.WebSocketUrl());
  ASSERT_TRUE(events.WaitFor("closed"));
  std::this_thread::sleep_for(200ms);
  const auto all = events.Events();
  // The oversized text is not delivered, not even cut short: after the first text come only the
  // error and "closed".
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], "open");
  EXPECT_EQ(all[1].size(), std::string("text:").size() + limit);
  EXPECT_EQ(all[2].rfind("error:", 0), 0u) << all[2];
  EXPECT_EQ(all[3], "closed");
}

TEST(WebSocketClientTest, SilentServerTimesOutTheOpening) {
  SilentListener listener;
  WebSocketConfiguration config;
  // Here the TCP connection comes about but the upgrade request gets no answer, so it is the
  // opening limit that runs out. The 5 s wait below leaves ample room for 300 ms.
  config.openTimeoutMs = 300;
  EventRecorder events;
  bool offThread = false;
  WebSocketClient ws(config);
  Record(ws, events, offThread);
  ws.Open("ws://127.0.0.1:" + std::to_string(listener.port()) + "/");
  ASSERT_TRUE(events.WaitFor("closed", 5s));
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"error:WebSocket opening timed out", "closed"}));
}

TEST(WebSocketClientTest, HangingConnectTimesOut) {
  SilentListener listener;
  // With the listener's queue full, the TCP connect itself hangs. That brings the connect limit
  // into play instead of the opening limit, and the error text tells the two apart.
  listener.FillBacklog();
  WebSocketConfiguration config;
  config.connectTimeoutMs = 300;
  EventRecorder events;
  bool offThread = false;
  WebSocketClient ws(config);
  Record(ws, events, offThread);
  ws.Open("ws://127.0.0.1:" + std::to_string(listener.port()) + "/");
  ASSERT_TRUE(events.WaitFor("closed", 5s));
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"error:Connection timed out", "closed"}));
}

TEST(WebSocketClientTest, CloseWhileOpeningRaisesClosedOnly) {
  SilentListener listener;
  EventRecorder events;
  bool offThread = false;
  WebSocketClient ws;
  Record(ws, events, offThread);
  ws.Open("ws://127.0.0.1:" + std::to_string(listener.port()) + "/");
  // Gives the connection time to get under way, so that Close meets an opening in progress. The
  // listener never answers, so "open" cannot come first.
  std::this_thread::sleep_for(50ms);
  ws.Close();
  ASSERT_TRUE(events.WaitFor("closed", 5s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"closed"}));
}

// The viewer sends "join" and closes inside its own open handler: the frame still reaches the
// server before the close, so the host hears of the request and then of the viewer leaving.
TEST(WebSocketClientTest, CloseFromAHandlerFlushesEarlierFrames) {
  LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  EventRecorder hostEvents, viewerEvents;
  bool offThread = false;
  WebSocketClient host;
  Record(host, hostEvents, offThread);
  host.Open(server.WebSocketUrl());
  ASSERT_TRUE(hostEvents.WaitFor("open"));
  host.Send("{\"type\":\"register\"}");
  ASSERT_TRUE(hostEvents.WaitFor("text:{\"id\":", 30s, true));
  std::string registered = hostEvents.Events().back();
  // Cuts a string value out of the JSON reply. The 4 covers the two quotes around the key, the
  // colon and the value's opening quote: for "id" found at position 1, the value starts at 1 + 2 +
  // 4 = 7 and runs to the next quote. The key has to be present and its value free of quotes.
  auto field = [&](const std::string& key) {
    const size_t at = registered.find("\"" + key + "\":\"") + key.size() + 4;
    return registered.substr(at, registered.find('"', at) - at);
  };
  const std::string join = "{\"id\":\"" + field("id") + "\",\"pin\":\"" + field("pin") + "\",\"type\":\"join\"}";

  WebSocketClient viewer;
  // The handler uses viewer and join by reference, so both have to live until the viewer is done.
  viewer.OnOpen([&] {
    viewer.Send(join);
    viewer.Close();
  });
  viewer.OnClosed([&] { viewerEvents.Add("closed"); });
  viewer.Open(server.WebSocketUrl());
  ASSERT_TRUE(hostEvents.WaitFor("text:{\"iceServers\":[],\"telemetry\"", 30s, true));
  ASSERT_TRUE(hostEvents.WaitFor("text:{\"reason\":\"Remote peer disconnected.\",\"type\":\"peer_disconnected\"}"));
  EXPECT_TRUE(viewerEvents.WaitFor("closed"));
}

// The server reads nothing for a while, so the frames back up behind a full socket; a Close
// right after them must still let every one of them out first.
TEST(WebSocketClientTest, CloseWaitsForFramesBehindAFullSocket) {
  test::TempDir dir;
  const std::string script = WriteScript(dir.path(), R"([{"sleep_ms":1000}])");
  LocalSignalingServer server({"--script", script, "--test-hooks"});
  ASSERT_TRUE(server.started());
  EventRecorder events;
  bool offThread = false;
  WebSocketClient ws;
  Record(ws, events, offThread);
  ws.Open(server.WebSocketUrl());
  ASSERT_TRUE(events.WaitFor("open"));
  constexpr int kFrames = 100;
  // 100 frames of 204800 bytes make about 20 MB, queued while the server sleeps for a second. Send
  // has to return true for each, though much of it cannot have left yet.
  const std::string frame(200 * 1024, 'f');
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(ws.Send(frame));
  ws.Close();
  ASSERT_TRUE(events.WaitFor("closed", 20s));
  HttpClient http;
  // The server is asked what it received, since the client's own events would not show a lost
  // frame. The answer must be 204800 a hundred times, so a frame dropped, split or joined with
  // another would change the text.
  const HttpResponse sizes = http.Get(server.HttpUrl("/test/received-sizes"));
  std::string expected = "[";
  for (int i = 0; i < kFrames; ++i) expected += (i ? ", " : "") + std::to_string(frame.size());
  EXPECT_EQ(sizes.body, expected + "]");
}

TEST(WebSocketClientTest, NoHandlerRunsAfterTheClientIsGone) {
  test::TempDir dir;
  const std::string script = WriteScript(dir.path(), R"([{"sleep_ms":300},{"text":"late"}])");
  LocalSignalingServer server({"--script", script});
  ASSERT_TRUE(server.started());
  EventRecorder events;
  bool offThread = false;
  {
    WebSocketClient ws;
    Record(ws, events, offThread);
    ws.Open(server.WebSocketUrl());
    ASSERT_TRUE(events.WaitFor("open"));
  }
  // Waits past the 300 ms at which the text is sent. The list must still hold "open" alone, so
  // destroying a client raises no "closed" either.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"open"}));
}

TEST(WebSocketClientTest, SelfSignedCertificateIsRefused) {
  test::TempDir dir;
  test::SelfSignedCert cert;
  ASSERT_TRUE(test::MakeSelfSignedCert(dir.path(), cert));
  LocalSignalingServer server({"--tls-cert", cert.certFile, "--tls-key", cert.keyFile});
  ASSERT_TRUE(server.started());
  EventRecorder events;
  bool offThread = false;
  WebSocketClient ws;
  Record(ws, events, offThread);
  ws.Open(server.WebSocketUrl());
  ASSERT_TRUE(events.WaitFor("closed"));
  const auto all = events.Events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].rfind("error:", 0), 0u) << all[0];
  // The word has to be in the error, so that the test does not pass on some other connection
  // failure.
  EXPECT_NE(all[0].find("certificate"), std::string::npos) << all[0];
  EXPECT_EQ(all[1], "closed");
}

}  // namespace
}  // namespace quennix::rtc
