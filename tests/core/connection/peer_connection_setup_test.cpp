/*
 * Checks how environment variables and server lists turn into SCTP settings and an
 * rtc::Configuration, and how ICE candidate lines are classed by type. The settings are read anew
 * at each call under test, so every case puts its variables in place with ScopedEnv first and then
 * calls. Part of the outcome is visible only in Quennix.log in the working directory, which
 * LogLinesWithTag reads back. Each group of BuildIceServers checks therefore passes a tag of its
 * own, which keeps its log lines apart from those of the other groups.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "core/connection/candidate_pair.h"
#include "core/connection/ice_servers.h"
#include "core/connection/rtc_init.h"

#include "support/scoped_env.h"

namespace quennix {
namespace {

using test::ScopedEnv;

// Returns the matching lines cut so that each starts at "[tag]", which drops whatever the logger
// puts before it. A test can then compare a whole line from the tag to the line break. A log file
// that cannot be opened gives an empty string, so a check for a wanted line fails instead of
// crashing.
std::string LogLinesWithTag(const std::string& tag) {
  std::ifstream in("Quennix.log");
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("[" + tag + "]") != std::string::npos) lines += line.substr(line.find("[" + tag + "]")) + "\n";
  }
  return lines;
}

IceServerEntry Stun(const std::string& host, uint16_t port = 3478) {
  IceServerEntry e;
  e.host = host;
  e.port = port;
  return e;
}
IceServerEntry Turn(const std::string& host) {
  IceServerEntry e = Stun(host);
  e.isTurn = true;
  e.username = "user";
  e.credential = "secret";
  return e;
}

// The send buffer is accepted from 16 to 8192 KB and falls back to 128 otherwise; the delayed SACK
// is accepted from 0 to 500 ms and stays unset otherwise. Numbers are read from the front of the
// text: "8192kb" gives 8192, "+64" gives 64 and "20 ms" gives 20, while "abc" and "-16" give the
// default. The log text names the SACK delay only when it is set, and 0 counts as set.
TEST(RtcInitTest, SctpSettingsFromTheEnvironment) {
  struct Case {
    std::optional<std::string> sendBuf;
    std::optional<std::string> sack;
    uint32_t kb;
    std::optional<uint32_t> sackMs;
    const char* text;
  } cases[] = {
      {std::nullopt, std::nullopt, 128, std::nullopt, "SCTP send buffer set to 128 KB."},
      {"8193", std::nullopt, 128, std::nullopt, "SCTP send buffer set to 128 KB."},
      {"15", std::nullopt, 128, std::nullopt, "SCTP send buffer set to 128 KB."},
      {"16", "0", 16, 0, "SCTP send buffer set to 16 KB, delayed SACK 0 ms."},
      {"8192kb", "500", 8192, 500, "SCTP send buffer set to 8192 KB, delayed SACK 500 ms."},
      {"abc", "-1", 128, std::nullopt, "SCTP send buffer set to 128 KB."},
      {"+64", "501", 64, std::nullopt, "SCTP send buffer set to 64 KB."},
      {"-16", "20 ms", 128, 20, "SCTP send buffer set to 128 KB, delayed SACK 20 ms."},
  };
  for (const auto& c : cases) {
    ScopedEnv a("QUENNIX_SCTP_SENDBUF", c.sendBuf);
    ScopedEnv b("QUENNIX_SCTP_DELAYED_SACK_MS", c.sack);
    const SctpEnvSettings s = ReadSctpEnvSettings();
    EXPECT_EQ(s.sendBufferKb, c.kb) << c.sendBuf.value_or("unset");
    EXPECT_EQ(s.delayedSackMs, c.sackMs) << c.sack.value_or("unset");
    EXPECT_EQ(SctpSettingsLogText(s), c.text);
  }
}

// Both variables must be in place before the first RtcInit call, as the second call is expected to
// add no line.
TEST(RtcInitTest, RunsOnceAndLogs) {
  // The log file outlives test processes: a value of this run's own tells its line apart.
  const std::string kb = std::to_string(16 + getpid() % 8000);
  // The value stays between 16 and 8015, inside the accepted range, so it is not replaced by the
  // default of 128. A process id of 12345 gives 16 + 4345 = 4361.
  ScopedEnv a("QUENNIX_SCTP_SENDBUF", kb);
  ScopedEnv b("QUENNIX_SCTP_DELAYED_SACK_MS", std::string("7"));
  RtcInit();
  RtcInit();
  const std::string lines = LogLinesWithTag("RtcInit");
  const std::string expected = "[RtcInit] SCTP send buffer set to " + kb + " KB, delayed SACK 7 ms.\n";
  const size_t at = lines.find(expected);
  EXPECT_NE(at, std::string::npos) << lines;
  // Searching again from one past the first hit finds a second copy of the line, which would mean
  // that the second call logged too.
  EXPECT_EQ(lines.find(expected, at + 1), std::string::npos) << lines;
}

TEST(BuildIceServersTest, ServerListsAndLimits) {
  // Both variables are cleared because BuildIceServers reads them as well: a value from the
  // developer's shell would add a server or change the transport policy.
  ScopedEnv custom("QUENNIX_ICE_SERVER", std::nullopt);
  ScopedEnv relay("QUENNIX_FORCE_RELAY", std::nullopt);
  {
    rtc::Configuration config;
    // Only two TURN entries are kept. The third is skipped with a log line, while the STUN entry
    // between them does not count towards that limit and keeps its place, so the result is TURN,
    // TURN, STUN.
    BuildIceServers(config, {Turn("192.0.2.1"), Turn("192.0.2.2"), Stun("192.0.2.9"), Turn("192.0.2.3")}, "IceList3");
    ASSERT_EQ(config.iceServers.size(), 3u);
    EXPECT_EQ(config.iceServers[0].type, rtc::IceServer::Type::Turn);
    EXPECT_EQ(config.iceServers[0].username, "user");
    EXPECT_EQ(config.iceServers[0].password, "secret");
    EXPECT_EQ(config.iceServers[2].type, rtc::IceServer::Type::Stun);
    EXPECT_EQ(config.iceServers[2].hostname, "192.0.2.9");
    EXPECT_EQ(config.iceTransportPolicy, rtc::TransportPolicy::All);
    const std::string lines = LogLinesWithTag("IceList3");
    EXPECT_NE(lines.find("[IceList3] Ignoring TURN server 192.0.2.3: libjuice uses at most 2."), std::string::npos) << lines;
    EXPECT_NE(lines.find("[IceList3] ICE servers: 3 (2 TURN)."), std::string::npos) << lines;
  }
  {
    rtc::Configuration config;
    BuildIceServers(config, {}, "IceListEmpty");
    // An empty list does not leave the connection without servers: two STUN defaults are put in,
    // told apart here by their ports.
    ASSERT_EQ(config.iceServers.size(), 2u);
    EXPECT_EQ(config.iceServers[0].port, 19302);
    EXPECT_EQ(config.iceServers[1].port, 3478);
    EXPECT_NE(LogLinesWithTag("IceListEmpty").find("ICE servers: 2 (0 TURN)."), std::string::npos);
  }
}

TEST(BuildIceServersTest, RelayOnlyNeedsExactlyOne) {
  ScopedEnv custom("QUENNIX_ICE_SERVER", std::nullopt);
  for (const char* value : {"1", "11", "true", "0", ""}) {
    ScopedEnv relay("QUENNIX_FORCE_RELAY", std::string(value));
    rtc::Configuration config;
    BuildIceServers(config, {Stun("192.0.2.1")}, "IceRelay");
    // Relay is chosen for the exact text "1" alone. "11" guards against a prefix match and "true"
    // against a looser reading of the flag.
    EXPECT_EQ(config.iceTransportPolicy == rtc::TransportPolicy::Relay, std::string(value) == "1") << value;
  }
  EXPECT_NE(LogLinesWithTag("IceRelay").find("QUENNIX_FORCE_RELAY=1: using relay-only ICE transport policy."),
            std::string::npos);
}

TEST(BuildIceServersTest, CustomServerIsAppendedAndAMalformedOneIsIgnored) {
  ScopedEnv relay("QUENNIX_FORCE_RELAY", std::nullopt);
  {
    ScopedEnv custom("QUENNIX_ICE_SERVER", std::string("turn:alice:pw%40x@192.0.2.5:3479?transport=udp"));
    rtc::Configuration config;
    BuildIceServers(config, {Stun("192.0.2.1")}, "IceCustom");
    // The custom server comes after the listed ones, so index 0 is still the STUN entry.
    ASSERT_EQ(config.iceServers.size(), 2u);
    const rtc::IceServer& s = config.iceServers[1];
    EXPECT_EQ(s.type, rtc::IceServer::Type::Turn);
    EXPECT_EQ(s.hostname, "192.0.2.5");
    EXPECT_EQ(s.port, 3479);
    EXPECT_EQ(s.username, "alice");
    // The password is percent-decoded: "%40" becomes "@". It has to be written encoded in the URL,
    // where a bare "@" separates the credentials from the host.
    EXPECT_EQ(s.password, "pw@x");
    const std::string lines = LogLinesWithTag("IceCustom");
    // The count covers the listed servers only. It says 1 although the configuration ends up with
    // 2, because the custom server is reported by its own line.
    EXPECT_NE(lines.find("ICE servers: 1 (0 TURN)."), std::string::npos) << lines;
    EXPECT_NE(lines.find("Adding custom ICE server from QUENNIX_ICE_SERVER."), std::string::npos) << lines;
  }
  // One reason for refusal per entry: a foreign scheme, TURN over TLS, a port above 65535, a TCP
  // transport, TURN without credentials, and a missing host. In each case the listed server must
  // survive alone.
  for (const char* bad : {"http://192.0.2.5", "turns:192.0.2.5", "stun:192.0.2.5:99999", "turn:u:topsecret@192.0.2.5?transport=tcp",
                          "turn:192.0.2.5", "stun:"}) {
    ScopedEnv custom("QUENNIX_ICE_SERVER", std::string(bad));
    rtc::Configuration config;
    BuildIceServers(config, {Stun("192.0.2.1")}, "IceBad");
    EXPECT_EQ(config.iceServers.size(), 1u) << bad;
  }
  const std::string lines = LogLinesWithTag("IceBad");
  EXPECT_NE(lines.find("[IceBad] Ignoring QUENNIX_ICE_SERVER: "), std::string::npos) << lines;
  // The reason for ignoring a value is logged, but the value may hold credentials, so the text
  // must not be echoed.
  EXPECT_EQ(lines.find("topsecret"), std::string::npos) << "a TURN password reached the log";
}

TEST(CandidatePairTest, TypesFromCandidateLines) {
  struct Case {
    const char* line;
    const char* type;
  } cases[] = {
      {"candidate:1 1 UDP 1686052607 203.0.113.4 50000 typ srflx raddr 10.0.0.2 rport 50000", "srflx"},
      {"candidate:2 1 UDP 16777215 198.51.100.7 3478 typ relay", "relay"},
      {"candidate:3 1 UDP 2122252543 127.0.0.1 40000 typ host", "host"},
      {"candidate:4 1 UDP 1853824767 127.0.0.1 40001 typ prflx", "prflx"},
      {"candidate:5 1 UDP 1 127.0.0.1 1 typ magic", "unknown"},
      {"candidate:6 1 UDP 1 127.0.0.1 1 host", "unknown"},
      {" typ", "unknown"},
      {"", "unknown"},
  };
  // The type is the word after "typ", and only the four known words are passed on. "typ magic", a
  // line without "typ" and a line that ends right after it all give "unknown".
  for (const auto& c : cases) EXPECT_EQ(CandidateTypeFromLine(c.line), c.type) << c.line;
  EXPECT_TRUE(IsRelayPair("host", "relay"));
  EXPECT_TRUE(IsRelayPair("relay", "srflx"));
  EXPECT_FALSE(IsRelayPair("host", "prflx"));
  // The comparison is with the whole word, so "relayed" does not count as "relay". One relayed
  // end, on either side, is enough to make the pair a relay pair.
  EXPECT_FALSE(IsRelayPair("relayed", "host"));
}

}  // namespace
}  // namespace quennix
