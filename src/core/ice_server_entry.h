#pragma once
// One STUN or TURN server for the coming peer connection, as the signaling server named it.
#include <cstdint>
#include <string>

namespace quennix {

struct IceServerEntry {
  bool isTurn = false;
  std::string host;       // name or address; never empty in a stored entry
  uint16_t port = 3478;
  std::string username;   // TURN only
  std::string credential; // TURN only
};

}  // namespace quennix
