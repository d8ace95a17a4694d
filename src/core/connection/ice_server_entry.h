#pragma once
// One STUN or TURN server as the signaling server named it, in the form the peer-connection
// set-up turns into the network layer's ICE servers.
#include <cstdint>
#include <string>

namespace quennix {

struct IceServerEntry {
  bool isTurn = false;     // false: STUN server; true: TURN relay
  std::string host;        // a name or an address, never empty in a stored entry
  uint16_t port = 3478;    // 1..65535; 3478 when the URL names none
  std::string username;    // TURN only
  std::string credential;  // TURN only
};

}  // namespace quennix
