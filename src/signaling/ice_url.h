#pragma once
// STUN and TURN URLs as the signaling server hands them out. Accepted: "stun:" and "turn:" over
// UDP, "host", "host:port", "[IPv6]" or "[IPv6]:port", optionally with "?transport=udp".
#include <string>

#include "core/connection/ice_server_entry.h"

namespace quennix {

// On success sets isTurn, host and port of out and leaves its other fields alone; on failure
// leaves out alone and, when error is given, stores the reason there.
bool ParseIceUrl(const std::string& url, IceServerEntry& out, std::string* error = nullptr);

}  // namespace quennix
