/*
 * SignalingClient talks to a local server over real WebSocket connections, and the events its
 * callbacks record are compared with expected lists. Host and Viewer each join a client to a
 * recorder and send their first message from the connected callback, so a test mostly waits for
 * events and then acts. Some tests let the server relay between the two sides; others have it play
 * a script of frames, pauses and closes to produce malformed input or late traffic. Registering
 * saves an identity that a later host in the same test reuses, which is why the fixture gives each
 * test its own data folder.
 */
#include "signaling/signaling_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "client_recorder.h"
#include "rtc/http_client.h"
#include "platform/data_folder.h"
#include "signaling/host_identity.h"
#include "support/local_signaling_server.h"
#include "support/log_capture.h"
#include "support/net_helpers.h"
#include "support/self_signed_cert.h"
#include "temp_data_home.h"

namespace quennix {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::LocalSignalingServer;

// One JSON entry with two URLs: the client turns it into two ICE entries, and the TURN one must
// carry this user name and credential.
const char kIceServers[] =
    R"([{"urls":["stun:127.0.0.1:3478","turn:127.0.0.1:3479?transport=udp"],"username":"u","credential":"c"}])";

// "registered:<id>:<pin>" split into its parts.
std::pair<std::string, std::string> IdAndPin(const std::string& event) {
  // The first and last colons enclose the ID: "registered:123456789:000000" gives 123456789 and
  // 000000.
  const size_t a = event.find(':'), b = event.rfind(':');
  return {event.substr(a + 1, b - a - 1), event.substr(b + 1)};
}

// rfind with position 0 can match only at the start, which makes it a prefix test. The result is
// empty if no event matches.
std::string FirstWithPrefix(const EventRecorder& events, const std::string& prefix) {
  for (const auto& e : events.Events()) {
    if (e.rfind(prefix, 0) == 0) return e;
  }
  return "";
}

// Only the start of an event counts, so "disconnected" does not also count "peer_disconnected:"
// events.
size_t CountWithPrefix(const EventRecorder& events, const std::string& prefix) {
  size_t n = 0;
  for (const auto& e : events.Events()) n += e.rfind(prefix, 0) == 0;
  return n;
}

// A host that registers as soon as it is connected, as the application does.
struct Host {
  EventRecorder events;  // outlives the client, whose handlers write to it
  SignalingClient client;
  // Taken from the first registration. A test that reconnects has to refresh the PIN itself.
  std::string id, pin;
  explicit Host(const std::string& url) {
    test::RecordCallbacks(client, events);
    // Set after RecordCallbacks because it replaces the recorder's own connected handler; it
    // therefore adds the "connected" event itself. Both must be in place before Connect, or early
    // events could be lost.
    client.SetOnConnected([this] {
      events.Add("connected");
      client.SendRegister();
    });
    EXPECT_TRUE(client.Connect(url));
    // The last argument asks for a prefix match, since the ID and PIN are not known beforehand.
    // The constructor thus returns only once the ID and PIN can be read or the wait has failed.
    EXPECT_TRUE(events.WaitFor("registered:", 30s, true));
    std::tie(id, pin) = IdAndPin(FirstWithPrefix(events, "registered:"));
  }
};

// A viewer that joins with the given ID and PIN once connected.
struct Viewer {
  EventRecorder events;
  SignalingClient client;
  Viewer(const std::string& url, const std::string& id, const std::string& pin) {
    test::RecordCallbacks(client, events);
    // The ID and PIN are captured by value because the handler can run after the constructor has
    // returned, when its reference parameters may be gone. Unlike Host, this constructor waits for
    // no event, so each test waits for the outcome it expects.
    client.SetOnConnected([this, id, pin] {
      events.Add("connected");
      client.SendJoin(id, pin);
    });
    EXPECT_TRUE(client.Connect(url));
  }
};

class SignalingClientTest : public ::testing::Test {
 protected:
  // Built before the test body and destroyed after it, so every client in the body has gone before
  // XDG_DATA_HOME is restored.
  test::TempDataHome home_;
};

TEST_F(SignalingClientTest, RegisterSavesTheIdentityAndGetsTheSameIdBack) {
  LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  test::LogCapture log;
  std::string firstId;
  {
    Host host(server.WebSocketUrl());
    firstId = host.id;
    EXPECT_EQ(host.id.size(), 9u);
    EXPECT_EQ(host.id.find_first_not_of("0123456789"), std::string::npos);
    // Together with the two checks above: nine decimal digits, the first from 1 to 9.
    EXPECT_NE(host.id[0], '0');
    EXPECT_EQ(host.pin.size(), 6u);
    EXPECT_EQ(host.pin.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(LoadHostNolvetId(), host.id);

    // Registering again on a new connection keeps the ID (the saved token proves it).
    host.client.Close();
    host.events.Add("reconnect");
    ASSERT_TRUE(host.client.Connect(server.WebSocketUrl()));
    // The five events are connected, registered, the reconnect marker, connected and registered.
    // The marker separates the two connections, so an event raised by Close would shift the
    // indexes checked below.
    ASSERT_TRUE(host.events.WaitForCount(5));
    const auto all = host.events.Events();
    EXPECT_EQ(all[2], "reconnect");
    EXPECT_EQ(all[3], "connected");
    EXPECT_EQ(IdAndPin(all[4]).first, host.id);
    EXPECT_EQ(CountWithPrefix(host.events, "disconnected"), 0u);  // Close raises nothing
    // The log is then searched for the PIN of the second registration, which must not appear in
    // any line.
    host.pin = IdAndPin(all[4]).second;
    log.Stop();
    for (const auto& line : log.Stop()) EXPECT_EQ(line.find(host.pin), std::string::npos) << line;
  }
  EXPECT_TRUE(log.Contains("[SignalingClient] Opening connection to " + server.WebSocketUrl() + "..."));
  EXPECT_TRUE(log.Contains("[INFO ] [SignalingClient] Connected to signaling server."));
  EXPECT_EQ(LoadHostNolvetId(), firstId);
}

TEST_F(SignalingClientTest, WholeSessionIsRelayedInOrder) {
  LocalSignalingServer server({"--ice-servers", kIceServers});
  ASSERT_TRUE(server.started());
  Host host(server.WebSocketUrl());

  // A fixed wrong PIN could happen to be the real one, so the other value is used when the host's
  // PIN is 000000.
  Viewer wrong(server.WebSocketUrl(), host.id, host.pin == "000000" ? "111111" : "000000");
  ASSERT_TRUE(wrong.events.WaitFor("error:Invalid Host ID or PIN"));

  Viewer viewer(server.WebSocketUrl(), host.id, host.pin);
  // Waiting on both sides ensures that the session exists before the tickets and ICE servers it
  // brings are read.
  ASSERT_TRUE(viewer.events.WaitFor("waiting"));
  ASSERT_TRUE(host.events.WaitFor("request:", 30s, true));
  const TelemetryTicket hostTicket = host.client.GetTelemetryTicket();
  const TelemetryTicket viewerTicket = viewer.client.GetTelemetryTicket();
  EXPECT_FALSE(hostTicket.ref.empty());
  EXPECT_FALSE(hostTicket.token.empty());
  EXPECT_FALSE(viewerTicket.ref.empty());
  EXPECT_NE(hostTicket.ref, viewerTicket.ref);

  // An ASSERT in a lambda leaves only the lambda. It guards the indexing below it but does not end
  // the test.
  auto expectIce = [](const std::vector<IceServerEntry>& ice) {
    ASSERT_EQ(ice.size(), 2u);
    EXPECT_FALSE(ice[0].isTurn);
    EXPECT_EQ(ice[0].host, "127.0.0.1");
    EXPECT_EQ(ice[0].port, 3478);
    EXPECT_TRUE(ice[1].isTurn);
    EXPECT_EQ(ice[1].port, 3479);
    EXPECT_EQ(ice[1].username, "u");
    EXPECT_EQ(ice[1].credential, "c");
  };
  expectIce(host.client.GetIceServers());

  // A second viewer cannot join a host that is in a session.
  Viewer late(server.WebSocketUrl(), host.id, host.pin);
  ASSERT_TRUE(late.events.WaitFor("error:", 30s, true));
  EXPECT_EQ(CountWithPrefix(host.events, "request:"), 1u);

  host.client.SendOffer("v=0 offer");
  // The offer and five candidates go out without a pause. Waiting for the last one is enough,
  // because the full list compared below has to show all of them in sending order.
  for (int i = 0; i < 5; ++i) host.client.SendCandidate("candidate:" + std::to_string(i), "0");
  ASSERT_TRUE(viewer.events.WaitFor("candidate:candidate:4|0"));
  expectIce(viewer.client.GetIceServers());

  // The accented letters check that text outside ASCII survives the trip through JSON and the
  // relay.
  viewer.client.SendAnswer("v=0 answer ünïcode");
  viewer.client.SendCandidate("candidate:v", "0");
  ASSERT_TRUE(host.events.WaitFor("candidate:candidate:v|0"));
  host.client.SendAccept();
  ASSERT_TRUE(viewer.events.WaitFor("accepted"));
  viewer.client.SendDisconnect();
  ASSERT_TRUE(host.events.WaitFor("peer_disconnected:Remote peer disconnected."));

  // The whole list is compared, so a repeated or stray callback fails the test. It ends with
  // "accepted": the viewer's own SendDisconnect raises no event on its side.
  const std::vector<std::string> viewerExpected = {
      "connected",     "waiting",       "offer:v=0 offer", "candidate:candidate:0|0", "candidate:candidate:1|0",
      "candidate:candidate:2|0", "candidate:candidate:3|0", "candidate:candidate:4|0", "accepted"};
  EXPECT_EQ(viewer.events.Events(), viewerExpected);
  // The earlier host events contain a generated ID and PIN, so only the last three, whose text is
  // fixed, are compared.
  const auto hostEvents = host.events.Events();
  const std::vector<std::string> hostTail = {"answer:v=0 answer ünïcode", "candidate:candidate:v|0",
                                             "peer_disconnected:Remote peer disconnected."};
  ASSERT_GE(hostEvents.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(hostEvents.end() - 3, hostEvents.end()), hostTail);
}

TEST_F(SignalingClientTest, RejectReasonAndExactWireText) {
  LocalSignalingServer server({"--test-hooks"});
  ASSERT_TRUE(server.started());
  // An ID without a token is no identity: "register" carries neither.
  ASSERT_TRUE(EnsureDataFolder(DataFolderPath()));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // host looks for an identity.
  std::ofstream(GetHostIdentityPath()) << "123456789\n";
  Host host(server.WebSocketUrl());
  Viewer viewer(server.WebSocketUrl(), host.id, host.pin);
  ASSERT_TRUE(host.events.WaitFor("request:", 30s, true));
  host.client.SendAccept();
  host.client.SendReject("Host session is not available.");
  // Rejected is sent last, so by the time it arrives the accepted event should already be
  // recorded.
  ASSERT_TRUE(viewer.events.WaitFor("rejected:Host session is not available."));
  EXPECT_TRUE(viewer.events.WaitFor("accepted"));

  rtc::HttpClient http;
  // The server returns the raw text of the frames it received from both sockets. Their order is
  // fixed because the viewer starts only after the host has registered, and the host answers only
  // after the request has reached it.
  const auto received = nlohmann::json::parse(http.Get(server.HttpUrl("/test/received")).body);
  std::vector<std::string> frames = received.get<std::vector<std::string>>();
  // nlohmann::json keeps object keys sorted, hence "id", "pin", "type" and "reason" before "type".
  // A change of key order or spacing fails this comparison.
  const std::vector<std::string> expected = {
      R"({"type":"register"})",
      R"({"id":")" + host.id + R"(","pin":")" + host.pin + R"(","type":"join"})",
      R"({"type":"accept"})",
      R"({"reason":"Host session is not available.","type":"reject"})",
  };
  EXPECT_EQ(frames, expected);
}

TEST_F(SignalingClientTest, PartnerHearsWhenASocketClosesWithoutDisconnect) {
  LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  Host host(server.WebSocketUrl());
  Viewer viewer(server.WebSocketUrl(), host.id, host.pin);
  ASSERT_TRUE(host.events.WaitFor("request:", 30s, true));
  // Closes the socket without sending a disconnect message, so the host can learn of it only from
  // the server. The viewer's own recorder must stay free of "disconnected".
  viewer.client.Close();
  ASSERT_TRUE(host.events.WaitFor("peer_disconnected:", 30s, true));
  EXPECT_EQ(CountWithPrefix(viewer.events, "disconnected"), 0u);
}

TEST_F(SignalingClientTest, ReRegistrationMovesTheHostToTheNewSocket) {
  LocalSignalingServer server;
  ASSERT_TRUE(server.started());
  Host first(server.WebSocketUrl());
  Host second(server.WebSocketUrl());  // the same saved identity, so the same ID
  EXPECT_EQ(second.id, first.id);
  // Once the old socket is known to be closed, the join that follows has to reach the second host.
  ASSERT_TRUE(first.events.WaitFor("disconnected"));
  Viewer viewer(server.WebSocketUrl(), second.id, second.pin);
  ASSERT_TRUE(second.events.WaitFor("request:", 30s, true));
  EXPECT_EQ(CountWithPrefix(first.events, "request:"), 0u);
}

TEST_F(SignalingClientTest, ReportEndpointTakesOnlyIssuedTicketsAndSmallReports) {
  test::TempDir records;
  LocalSignalingServer server({"--record-dir", records.path()});
  ASSERT_TRUE(server.started());
  Host host(server.WebSocketUrl());
  Viewer viewer(server.WebSocketUrl(), host.id, host.pin);
  ASSERT_TRUE(viewer.events.WaitFor("waiting"));
  const TelemetryTicket ticket = viewer.client.GetTelemetryTicket();
  // The smallest report the server takes: every key a report always has, in its order.
  const std::string good = R"({"schema":1,"reportId":"r","sessionRef":")" + ticket.ref + R"(","token":")" + ticket.token +
                           R"(","side":"viewer","client":"native","appVersion":"1.0.0","build":"b","platform":{"os":"linux"},)"
                           R"("funnel":{"outcome":"cancelled"},"quality":{"durationS":0},"end":{"by":"user"},"timeline":[]})";
  // A real session reference with a wrong token: knowing the reference alone must give 403.
  const std::string forged = R"({"schema":1,"sessionRef":")" + ticket.ref + R"(","token":"nope"})";
  std::string large = good;
  // Inserting before the closing brace keeps the JSON valid, so only the size can cause the 413.
  // The padding alone is 16384 characters.
  large.insert(large.size() - 1, R"(,"pad":")" + std::string(16384, 'x') + "\"");
  struct Case {
    std::string body;
    int status;
  } cases[] = {{good, 204}, {forged, 403}, {large, 413}, {"{not json", 400}};
  rtc::HttpClient http;
  for (const auto& c : cases) {
    EXPECT_EQ(http.Post(server.HttpUrl("/api/telemetry"), "application/json", c.body).status, c.status) << c.body;
  }
  // The accepted report is the first one recorded, and it must be stored byte for byte as it was
  // posted.
  std::ifstream recorded(records.path() + "/report-0001.json");
  std::string content((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, good);
}

// Every frame is followed by a marker, so each case's effect can be told apart.
TEST_F(SignalingClientTest, MalformedAndUnknownFrames) {
  // Three outcomes are told apart. Bad syntax or a field of the wrong type logs a parse failure; a
  // frame that is no object, or whose type is missing or unknown, is dropped without one; the rest
  // raise a callback. An absent field gets a default but null does not: an answer without "sdp"
  // gives "answer:", while "sdp":null is a failure.
  struct Case {
    std::string frame;
    std::string event;   // the callback expected, or "" for none
    bool parseFailure;   // "Failed to parse signaling message: " logged
  } cases[] = {
      {"not json", "", true},
      {R"({"type":7})", "", true},
      {"[1,2]", "", false},
      {R"({"sdp":"x"})", "", false},
      {R"({"type":"Accepted"})", "", false},
      {R"({"type":"hello"})", "", false},
      {R"({"type":"answer","sdp":null})", "", true},
      {R"({"type":"candidate","candidate":"c","mid":0})", "", true},
      {R"({"type":"offer","sdp":{"a":1}})", "", true},
      {R"({"type":"answer","sdp":"ok"} // comment)", "", true},
      {R"({"type":"accepted","extra":[1]})", "accepted", false},
      {R"({"type":"rejected"})", "rejected:Connection rejected.", false},
      {R"({"type":"peer_disconnected"})", "peer_disconnected:Remote peer disconnected.", false},
      {R"({"type":"error"})", "error:Unknown error from signaling server.", false},
      {R"({"type":"answer"})", "answer:", false},
  };
  // The script and the expected events grow together. Case 0 raises nothing, so only "answer:m0"
  // is added; case 10 adds "accepted" and then "answer:m10". An event raised by the wrong frame
  // would land between the wrong markers.
  nlohmann::json script = nlohmann::json::array();
  std::vector<std::string> expected = {"connected"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    script.push_back({{"text", cases[i].frame}});
    if (!cases[i].event.empty()) expected.push_back(cases[i].event);
    const std::string marker = "m" + std::to_string(i);
    script.push_back({{"text", R"({"type":"answer","sdp":")" + marker + "\"}"}});
    expected.push_back("answer:" + marker);
  }
  script.push_back({{"binary", R"({"type":"accepted"})"}});  // a byte frame is not a message
  script.push_back({{"text", R"({"type":"answer","sdp":"end"})"}});
  expected.push_back("answer:end");

  test::TempDir dir;
  std::ofstream(dir.path() + "/script.json") << script.dump();
  LocalSignalingServer server({"--script", dir.path() + "/script.json"});
  ASSERT_TRUE(server.started());
  test::LogCapture log;
  EventRecorder events;
  SignalingClient client;
  test::RecordCallbacks(client, events);
  ASSERT_TRUE(client.Connect(server.WebSocketUrl()));
  ASSERT_TRUE(events.WaitFor("answer:end"));
  // Closing first stops further callbacks, so neither the event list nor the log changes while it
  // is checked.
  client.Close();
  EXPECT_EQ(events.Events(), expected);

  // The parse-failure lines, in frame order, one per failing case.
  std::vector<std::string> failures;
  for (const auto& line : log.Stop()) {
    if (line.find("[ERROR] [SignalingClient] Failed to parse signaling message: ") != std::string::npos) {
      failures.push_back(line);
    }
  }
  size_t wanted = 0;
  // Each true adds 1, which makes six failures for this table.
  for (const auto& c : cases) wanted += c.parseFailure;
  EXPECT_EQ(failures.size(), wanted);
  EXPECT_EQ(log.Count("[ERROR] [SignalingClient] Server error message: Unknown error from signaling server."), 1u);
}

TEST_F(SignalingClientTest, NothingFromTheOldSocketAfterClose) {
  test::TempDir dir;
  // The 300 ms pause leaves room to close the client before the server sends its message, the
  // garbage and the close frame.
  std::ofstream(dir.path() + "/script.json")
      << R"([{"sleep_ms":300},{"text":"{\"type\":\"accepted\"}"},{"text":"garbage"},{"close":1000}])";
  LocalSignalingServer server({"--script", dir.path() + "/script.json"});
  ASSERT_TRUE(server.started());
  test::LogCapture log;
  EventRecorder events;
  SignalingClient client;
  test::RecordCallbacks(client, events);
  ASSERT_TRUE(client.Connect(server.WebSocketUrl()));
  ASSERT_TRUE(events.WaitFor("connected"));
  client.Close();
  // 700 ms is well past the pause, so anything still delivered from the closed socket would have
  // shown up by now.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"connected"}));

  // A new connection reports as usual; the one before it stays silent.
  ASSERT_TRUE(client.Connect(server.WebSocketUrl()));
  ASSERT_TRUE(events.WaitFor("disconnected"));
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"connected", "connected", "accepted", "disconnected"}));
  // Both connections play the same script, but only the second may have its garbage and its close
  // logged. A count of 2 would mean the first was still being heard.
  EXPECT_EQ(log.Count("Failed to parse signaling message"), 1u);
  EXPECT_EQ(log.Count("[WARN ] [SignalingClient] Disconnected from signaling server."), 1u);
}

TEST_F(SignalingClientTest, ConnectFailures) {
  test::TempDir dir;
  test::SelfSignedCert cert;
  ASSERT_TRUE(test::MakeSelfSignedCert(dir.path(), cert));
  LocalSignalingServer tlsServer({"--tls-cert", cert.certFile, "--tls-key", cert.keyFile});
  ASSERT_TRUE(tlsServer.started());

  {
    test::LogCapture log;
    EventRecorder events;
    SignalingClient client;
    test::RecordCallbacks(client, events);
    // A malformed URL fails inside Connect, which returns false and raises no callback. In the
    // cases further down Connect returns true and the failure arrives later through the callbacks.
    EXPECT_FALSE(client.Connect("not a url"));
    // A message sent without an open socket is dropped with a warning.
    client.SendAccept();
    EXPECT_TRUE(log.Contains("[ERROR] [SignalingClient] Exception opening WebSocket: "));
    EXPECT_TRUE(log.Contains("[WARN ] [SignalingClient] Cannot send message, WebSocket is not open."));
    EXPECT_TRUE(events.Events().empty());
  }
  // A refused port and a certificate nobody vouches for: error, then disconnected, once each.
  const std::string refused = "ws://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
  for (const std::string& url : {refused, tlsServer.WebSocketUrl()}) {
    test::LogCapture log;
    EventRecorder events;
    SignalingClient client;
    test::RecordCallbacks(client, events);
    ASSERT_TRUE(client.Connect(url));
    client.SendAccept();  // still opening: not sent
    ASSERT_TRUE(events.WaitFor("disconnected"));
    // Leaves time for a second error or disconnect to arrive before the events are counted.
    std::this_thread::sleep_for(200ms);
    const auto all = events.Events();
    ASSERT_EQ(all.size(), 2u) << url;
    EXPECT_EQ(all[0].rfind("error:", 0), 0u) << url;
    EXPECT_EQ(all[1], "disconnected");
    EXPECT_EQ(log.Count("[ERROR] [SignalingClient] WebSocket error: "), 1u);
    EXPECT_EQ(log.Count("[WARN ] [SignalingClient] Disconnected from signaling server."), 1u);
    EXPECT_EQ(log.Count("Cannot send message, WebSocket is not open."), 1u);
  }
}

}  // namespace
}  // namespace quennix
