// Relay-only ICE through a coturn this test starts on 127.0.0.1 with long-term credentials.
#include <gtest/gtest.h>

#include <fstream>

#include "core/connection/candidate_pair.h"
#include "core/connection/ice_servers.h"
#include "core/stats/session_stats.h"
#include "coturn_server.h"
#include "loopback_pair.h"

namespace quennix {
namespace {

using namespace std::chrono_literals;
using rtc::test::CoturnServer;

// Starts from the loopback configuration and lets BuildIceServers add the one TURN server, so the
// tests go through the same code that reads QUENNIX_FORCE_RELAY. The password is a parameter so
// that a caller can pass a wrong one.
rtc::Configuration RelayConfig(uint16_t port, const std::string& password) {
  rtc::Configuration config = rtc::test::LoopbackConfig();
  IceServerEntry turn;
  turn.isTurn = true;
  turn.host = "127.0.0.1";
  turn.port = port;
  turn.username = CoturnServer::kUser;
  turn.credential = password;
  // The variable is needed only while BuildIceServers runs, which copies the choice into the
  // configuration's transport policy. It is removed right after so that it does not leak into
  // later tests in this process.
  setenv("QUENNIX_FORCE_RELAY", "1", 1);
  BuildIceServers(config, {turn}, "RelayTest");
  unsetenv("QUENNIX_FORCE_RELAY");
  return config;
}

// Keeps whole lines, unlike a search by tag alone, and only those about the selected path. Other
// lines that BuildIceServers writes under the same tag are left out.
std::string RelayLogLines() {
  std::ifstream in("Quennix.log");
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("[RelayTest] [ICE] path") != std::string::npos) lines += line + "\n";
  }
  return lines;
}

TEST(RelayPairTest, RelayOnlyConnectsThroughCoturnAndIsLoggedAsRelayed) {
  if (CoturnServer::Binary().empty()) GTEST_SKIP() << "coturn is not installed";
  CoturnServer server;
  rtc::test::LoopbackPair pair(RelayConfig(server.Port(), CoturnServer::kPassword),
                               RelayConfig(server.Port(), CoturnServer::kPassword));
  // The channel is created before Negotiate so that the offer has something to describe.
  auto input = pair.offerer->CreateDataChannel("input");
  pair.Negotiate();
  ASSERT_TRUE(pair.WaitState(true, rtc::PeerConnectionState::Connected, 15s));
  // Both ends are waited for, since one side can report Connected before the other does.
  ASSERT_TRUE(pair.WaitState(false, rtc::PeerConnectionState::Connected, 15s));
  const auto selected = pair.offerer->SelectedCandidatePair();
  ASSERT_TRUE(selected);
  EXPECT_EQ(CandidateTypeFromLine(selected->local), "relay") << selected->local;
  EXPECT_EQ(CandidateTypeFromLine(selected->remote), "relay") << selected->remote;
  // This call has two results, and both are checked: the log line, and the ICE pair kept in the
  // process-wide SessionStats.
  LogSelectedCandidatePair(*pair.offerer, "RelayTest");
  EXPECT_NE(RelayLogLines().find("[ICE] path local=relay remote=relay relayed=yes"), std::string::npos) << RelayLogLines();
  EXPECT_EQ(SessionStats::Instance().GetIcePair().local, "relay");
  pair.Shutdown();
}

TEST(RelayPairTest, WrongTurnPasswordUnderRelayOnlyFailsByTheWatchdog) {
  if (CoturnServer::Binary().empty()) GTEST_SKIP() << "coturn is not installed";
  CoturnServer server;
  rtc::Configuration config = RelayConfig(server.Port(), "wrong-password");
  // Shortened so that the failure arrives well inside the 10 s wait below. With a relay-only
  // policy there are no host candidates to fall back on, so the refused login leaves no path at
  // all.
  config.connectTimeout = 2s;
  rtc::test::LoopbackPair pair(config, config);
  pair.offerer->CreateDataChannel("input");
  pair.Negotiate();
  EXPECT_TRUE(pair.WaitState(true, rtc::PeerConnectionState::Failed, 10s));
  pair.Shutdown();
}

}  // namespace
}  // namespace quennix
