#pragma once
// The report ticket that the signaling server hands each side: with it the server later accepts
// that side's session report.
#include <string>

namespace quennix {

struct TelemetryTicket {
  std::string ref;    // at most 64 bytes
  std::string token;  // at most 256 bytes
};

}  // namespace quennix
