#include "core/connection/ice_servers.h"

#include <stdexcept>
#include <string>

#include "core/env.h"
#include "core/log.h"

namespace quennix {
namespace {

// Deployment settings: the STUN servers of the Quennix service.
constexpr const char* kDefaultStunPrimary = "stun1.quennix.example";
constexpr const char* kDefaultStunSecondary = "stun2.quennix.example";
constexpr int kMaxTurnServers = 2;

}  // namespace

std::vector<IceServerEntry> DefaultIceServers() {
  IceServerEntry first;
  first.host = kDefaultStunPrimary;
  first.port = 19302;
  IceServerEntry second;
  second.host = kDefaultStunSecondary;
  second.port = 3478;
  return {first, second};
}

void BuildIceServers(rtc::Configuration& config, const std::vector<IceServerEntry>& entries, std::string_view tag) {
  const std::vector<IceServerEntry> list = entries.empty() ? DefaultIceServers() : entries;
  int turn = 0;
  int added = 0;
  for (const auto& entry : list) {
    if (!entry.isTurn) {
      config.iceServers.emplace_back(entry.host, entry.port);
      ++added;
    } else if (turn < kMaxTurnServers) {
      config.iceServers.emplace_back(entry.host, entry.port, entry.username, entry.credential,
                                     rtc::IceServer::RelayType::TurnUdp);
      ++turn;
      ++added;
    } else {
      Log(kLogWarn, tag, "Ignoring TURN server " + entry.host + ": libjuice uses at most " + "2" + ".");
    }
  }
  Log(kLogInfo, tag, "ICE servers: " + std::to_string(added) + " (" + std::to_string(turn) + " TURN).");
  const std::optional<std::string> custom = EnvText("QUENNIX_ICE_SERVER");
  if (custom && !custom->empty()) {
    Log(kLogInfo, tag, "Adding custom ICE server from QUENNIX_ICE_SERVER.");
    // A malformed value must not take every session down with it: it is reported and skipped.
    try {
      config.iceServers.emplace_back(*custom);
    } catch (const std::invalid_argument& e) {
      Log(kLogWarn, tag, std::string("Ignoring QUENNIX_ICE_SERVER: ") + e.what());
    }
  }
  const std::optional<std::string> relay = EnvText("QUENNIX_FORCE_RELAY");
  if (relay && *relay == "1") {
    Log(kLogInfo, tag, "QUENNIX_FORCE_RELAY=1: using relay-only ICE transport policy.");
    config.iceTransportPolicy = rtc::TransportPolicy::Relay;
  }
}

}  // namespace quennix
