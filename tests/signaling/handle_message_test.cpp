// Messages handed straight to SignalingClient::HandleMessage: the ICE list, the report ticket,
// the identity rules of "registered", and what reaches the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "client_recorder.h"
#include "signaling/host_identity.h"
#include "support/log_capture.h"
#include "temp_data_home.h"

namespace quennix {
namespace {

using test::EventRecorder;

// Each test gets a fresh client that is never connected: messages go in through HandleMessage, and
// the results are read from the recorder, the getters, the identity file or the log.
class HandleMessageTest : public ::testing::Test {
 protected:
  HandleMessageTest() { test::RecordCallbacks(client_, events_); }
  // Comes before the client, so that the temporary data folder is in place before a client exists
  // that may save an identity there.
  test::TempDataHome home_;
  SignalingClient client_;
  EventRecorder events_;
};

// The argument is pasted in as raw JSON, so a test can pass an object, a wrong type or an
// incomplete entry where the list belongs.
std::string Offer(const std::string& iceServers) {
  return R"({"type":"offer","sdp":"s","iceServers":)" + iceServers + "}";
}

// The steps share one client, so each row builds on the list left by the row before. A missing
// list or a single object keeps the old one, while an array replaces it even if no entry is
// usable: "turns:" and port 0 leave it empty. A URL without a port gets 3478. A TURN entry without
// a non-empty credential is dropped, but a STUN entry survives a username of the wrong type.
TEST_F(HandleMessageTest, IceListReplacedOnlyByAnArray) {
  struct Step {
    std::string message;
    std::vector<std::string> hosts;  // the stored list afterwards, "host:port" or "T host:port user/cred"
  } steps[] = {
      {Offer(R"([{"urls":"stun:192.0.2.1"},{"urls":["stun:192.0.2.2:19302",7,"turn:192.0.2.7:3478?transport=udp"],
                "username":"u","credential":"c"}])"),
       {"192.0.2.1:3478", "192.0.2.2:19302", "T 192.0.2.7:3478 u/c"}},
      {R"({"type":"offer","sdp":"s"})", {"192.0.2.1:3478", "192.0.2.2:19302", "T 192.0.2.7:3478 u/c"}},
      {Offer(R"({"urls":"stun:192.0.2.9"})"), {"192.0.2.1:3478", "192.0.2.2:19302", "T 192.0.2.7:3478 u/c"}},
      {Offer(R"([{"urls":"turns:192.0.2.7"},{"urls":"stun:192.0.2.1:0"}])"), {}},
      {Offer(R"([{"urls":"stun:[2001:db8::1]:19302"},"x",{"url":"stun:192.0.2.3"},{"urls":5}])"),
       {"2001:db8::1:19302"}},
      {Offer(R"([{"urls":"turn:192.0.2.7","username":"u","credential":""},{"urls":"turn:192.0.2.8","username":"u"}])"),
       {}},
      {Offer(R"([{"urls":"stun:192.0.2.4","username":5}])"), {"192.0.2.4:3478"}},
      {R"({"type":"request_connection","viewerSessionId":"v","iceServers":[{"urls":"stun:192.0.2.5"}]})",
       {"192.0.2.5:3478"}},
  };
  for (const auto& step : steps) {
    client_.HandleMessage(step.message);
    std::vector<std::string> got;
    for (const auto& e : client_.GetIceServers()) {
      std::string text = e.host + ":" + std::to_string(e.port);
      if (e.isTurn) text = "T " + text + " " + e.username + "/" + e.credential;
      got.push_back(text);
    }
    EXPECT_EQ(got, step.hosts) << step.message;
  }
  // An unusable ICE list or entry therefore does not hold back the offer or request that carried
  // it.
  EXPECT_EQ(events_.Events().size(), std::size(steps));  // every message raised its callback
}

// One URL per reason. "STUN:" in capitals counts as an unknown scheme, so schemes are matched by
// exact case.
TEST_F(HandleMessageTest, SkippedIceUrlsAreLoggedWithTheirReason) {
  test::LogCapture log;
  client_.HandleMessage(Offer(R"([{"urls":["turn:192.0.2.7?transport=tcp","turn:192.0.2.7?foo=1","STUN:192.0.2.1",
                                           "stun::3478","turns:192.0.2.7"]}])"));
  EXPECT_TRUE(log.Contains("[WARN ] [SignalingClient] Skipping ICE server (TCP TURN is not supported by the libjuice backend)"));
  EXPECT_TRUE(log.Contains("Skipping ICE server (unknown URL parameter)"));
  EXPECT_TRUE(log.Contains("Skipping ICE server (unknown scheme)"));
  EXPECT_TRUE(log.Contains("Skipping ICE server (empty host)"));
  EXPECT_TRUE(log.Contains("Skipping ICE server (turns: (TLS) is not supported by the libjuice backend)"));
}

// Unlike a bad URL, a credential that is a number makes the whole message fail: the list from the
// first offer stays, and no second "offer:s" is recorded.
TEST_F(HandleMessageTest, NonStringTurnCredentialFailsTheWholeMessage) {
  client_.HandleMessage(Offer(R"([{"urls":"stun:192.0.2.1"}])"));
  test::LogCapture log;
  client_.HandleMessage(Offer(R"([{"urls":"turn:192.0.2.7","username":"u","credential":42}])"));
  EXPECT_EQ(log.Count("[ERROR] [SignalingClient] Failed to parse signaling message: "), 1u);
  ASSERT_EQ(client_.GetIceServers().size(), 1u);
  EXPECT_EQ(client_.GetIceServers()[0].host, "192.0.2.1");
  EXPECT_EQ(events_.Events(), (std::vector<std::string>{"offer:s"}));
}

// A ref may have up to 64 characters and a token up to 256; one more in either empties both. Later
// bad rows each follow a row that stores "a" and "b", which shows that a missing or malformed
// ticket clears the old one instead of leaving it. The last row shows that "accepted" neither sets
// nor clears it.
TEST_F(HandleMessageTest, ReportTicket) {
  const std::string ref64(64, 'r'), token256(256, 't');
  struct Step {
    std::string message, ref, token;
  } steps[] = {
      {R"({"type":"waiting_approval","telemetry":{"ref":")" + ref64 + R"(","token":")" + token256 + "\"}}", ref64,
       token256},
      {R"({"type":"waiting_approval","telemetry":{"ref":")" + ref64 + "r" + R"(","token":"t"}})", "", ""},
      {R"({"type":"waiting_approval","telemetry":{"ref":"a","token":")" + token256 + "t" + "\"}}", "", ""},
      {R"({"type":"request_connection","telemetry":{"ref":"a","token":"b"}})", "a", "b"},
      {R"({"type":"waiting_approval","telemetry":{"ref":"a"}})", "", ""},
      {R"({"type":"request_connection","telemetry":{"ref":"a","token":"b"}})", "a", "b"},
      {R"({"type":"waiting_approval"})", "", ""},
      {R"({"type":"waiting_approval","telemetry":{"ref":"a","token":"b"}})", "a", "b"},
      {R"({"type":"waiting_approval","telemetry":{"ref":"a","token":5}})", "", ""},
      {R"({"type":"request_connection","telemetry":{"ref":"a","token":"b"}})", "a", "b"},
      {R"({"type":"waiting_approval","telemetry":"a:b"})", "", ""},
      {R"({"type":"request_connection","telemetry":{"ref":"a","token":"b"}})", "a", "b"},
      {R"({"type":"accepted","telemetry":{"ref":"x","token":"y"}})", "a", "b"},  // only two types carry it
  };
  for (const auto& step : steps) {
    client_.HandleMessage(step.message);
    const TelemetryTicket ticket = client_.GetTelemetryTicket();
    EXPECT_EQ(ticket.ref, step.ref) << step.message;
    EXPECT_EQ(ticket.token, step.token) << step.message;
  }
}

TEST_F(HandleMessageTest, RegisteredSavesOnlyAWholeUsableIdentity) {
  client_.HandleMessage(R"({"type":"registered","id":"123456789","pin":"111111"})");
  // The message had no token, so nothing was saved, although the callback still ran, as the list
  // at the end shows.
  EXPECT_EQ(LoadHostIdentity().nolvetId, "");
  client_.HandleMessage(R"({"type":"registered","id":"123456789","pin":"222222","token":"tok"})");
  EXPECT_EQ(LoadHostNolvetId(), "123456789");
  EXPECT_EQ(LoadHostIdentity().token, "tok");

  test::LogCapture log;
  // The JSON escape becomes a real newline in the ID. The identity file is made of lines, so
  // saving it would shift the token; the pair saved before has to survive.
  client_.HandleMessage(R"({"type":"registered","id":"666\n777","pin":"333333","token":"other"})");
  EXPECT_EQ(LoadHostNolvetId(), "123456789");
  EXPECT_EQ(LoadHostIdentity().token, "tok");
  // A failed write says what the system said: here the file's name is taken by a folder.
  ASSERT_TRUE(std::filesystem::remove(GetHostIdentityPath()));
  // A folder at the file's path makes the write fail with EISDIR, whose system text is expected in
  // the log below.
  ASSERT_TRUE(std::filesystem::create_directory(GetHostIdentityPath()));
  client_.HandleMessage(R"({"type":"registered","id":"123456789","pin":"444444","token":"tok"})");
  EXPECT_TRUE(log.Contains("[WARN ] [SignalingClient] Host identity not saved: the ID holds a control character."));
  EXPECT_TRUE(log.Contains("[WARN ] [SignalingClient] Host identity not saved: " + std::system_category().message(EISDIR) + "."));
  client_.HandleMessage(R"({"type":"registered"})");
  // Every "registered" message reaches the callback, whether or not the identity could be saved,
  // and missing fields arrive as empty strings.
  EXPECT_EQ(events_.Events(), (std::vector<std::string>{"registered:123456789:111111", "registered:123456789:222222",
                                                        "registered:666\n777:333333", "registered:123456789:444444",
                                                        "registered::"}));
}

// Texts from the server reach the log only through the logger's escaping: no forged second line.
TEST_F(HandleMessageTest, ServerTextsCannotForgeLogLines) {
  test::LogCapture log;
  // The JSON escapes decode to a real newline and a real escape character, which could start a new
  // log line or steer a terminal. The third message holds a raw control byte, to cover the parse
  // error's text as well.
  client_.HandleMessage(R"({"type":"error","message":"bad\n[00:00:00.000] [INFO ] [Quennix] forged\u001b[2J"})");
  client_.HandleMessage(R"({"type":"offer","sdp":"s","iceServers":[{"urls":"stun:x\n:0"}]})");
  client_.HandleMessage("{\"type\":\x01}");
  const auto& lines = log.Stop();
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("[00:00:00.000]", 0), std::string::npos) << line;
    EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
  }
  EXPECT_TRUE(log.Contains("Server error message: bad\\x0a[00:00:00.000] [INFO ] [Quennix] forged\\x1b[2J"));
  // Escaping is done for the log only: the callback gets the text with its control characters
  // intact, so whoever displays it has to deal with them.
  EXPECT_EQ(events_.Events().front(), "error:bad\n[00:00:00.000] [INFO ] [Quennix] forged\x1b[2J");
}

}  // namespace
}  // namespace quennix
