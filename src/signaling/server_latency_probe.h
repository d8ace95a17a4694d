#pragma once
// How fast a signaling server answers: two GETs of "/health" on its web form over one connection.
#include <cstdint>
#include <string>

namespace quennix {

namespace rtc {
class HttpClient;
}

// The shorter round trip in whole milliseconds of the requests that got a 200 (the second runs
// only after a good first), or -1 when none did. Each phase of a request may take timeoutMs.
// Blocks the calling thread (never the network event thread); shares nothing with other calls.
int64_t ProbeServerLatency(const std::string& signalingUrl, int32_t timeoutMs);

// The same over a client the caller owns, so that another thread can cancel it.
int64_t ProbeServerLatency(const std::string& signalingUrl, rtc::HttpClient& client);

}  // namespace quennix
