#pragma once
// Turns the ICE servers the signaling server sent (or the built-in list) into the peer
// connection's configuration.
#include <string_view>
#include <vector>

#include "core/connection/ice_server_entry.h"
#include "rtc/configuration.h"

namespace quennix {

// Two public STUN servers, used when the session received none.
std::vector<IceServerEntry> DefaultIceServers();

// Fills config.iceServers (and the relay-only policy when forced) from entries, or from the
// built-in list when entries is empty; tag is the caller's log tag.
void BuildIceServers(rtc::Configuration& config, const std::vector<IceServerEntry>& entries, std::string_view tag);

}  // namespace quennix
