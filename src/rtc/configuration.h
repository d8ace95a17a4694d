#pragma once
// What a peer connection is built from: ICE servers, transport policy, local addresses, limits.
// Plus the process-wide SCTP settings, applied to every association made after they are set.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc/rtc_log.h"

namespace quennix::rtc {

struct IceServer {
  enum class Type { Stun, Turn };
  enum class RelayType { TurnUdp };

  IceServer(std::string host, uint16_t port);  // STUN
  IceServer(std::string host, uint16_t port, std::string username, std::string password,
            RelayType relayType = RelayType::TurnUdp);  // TURN
  // "stun:host[:port]" or "turn:[user:password@]host[:port][?transport=udp]" (also with "//" after
  // the scheme). Throws std::invalid_argument for anything else, TLS and TCP relays included.
  explicit IceServer(const std::string& url);

  std::string hostname;
  uint16_t port = 3478;
  Type type = Type::Stun;
  std::string username;
  std::string password;
  RelayType relayType = RelayType::TurnUdp;
};

enum class TransportPolicy { All, Relay };

struct Configuration {
  Configuration();  // takes the process-wide default bind addresses

  std::vector<IceServer> iceServers;
  TransportPolicy iceTransportPolicy = TransportPolicy::All;
  // Local addresses ICE gathers host candidates on; empty means every non-loopback address.
  std::vector<std::string> bindAddresses;
  uint16_t portRangeBegin = 0;  // 0: any port
  uint16_t portRangeEnd = 0;
  // Largest message this side accepts and advertises (a=max-message-size).
  size_t maxMessageSize = 256 * 1024;
  // A connection that has no working path this long after it started connecting fails.
  std::chrono::milliseconds connectTimeout{30000};
  // Every packet that brings data is acknowledged as it comes, not after the delayed-ack time: for
  // a side that receives little and seldom, a delayed acknowledgement is a timer wake of its own
  // and a packet that could have gone with the read.
  bool acknowledgeAtOnce = false;
};

// Addresses every Configuration made afterwards binds to by default (tests: {"127.0.0.1"}).
void SetDefaultBindAddresses(std::vector<std::string> addresses);

struct SctpSettings {
  std::optional<size_t> sendBufferSize;  // bytes
  std::optional<std::chrono::milliseconds> delayedSackTime;
};

// Applies to associations created after the call.
void SetSctpSettings(const SctpSettings& settings);

// The layer's own logger. Without a callback an installed sink is kept (only the level changes),
// and with none installed lines go to standard error.
void InitLogger(LogSeverity minimum, LogCallback callback = nullptr);

}  // namespace quennix::rtc
