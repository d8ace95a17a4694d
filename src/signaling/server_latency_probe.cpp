/*
 * Measures a server by timing its health request twice and keeping the better time, so that
 * connection setup in the first request need not decide the result. The overload with a timeout
 * only builds a client and passes it to the other one, which does the measuring.
 */
#include "signaling/server_latency_probe.h"

#include <chrono>

#include "rtc/http_client.h"
#include "signaling/web_url.h"

namespace quennix {

int64_t ProbeServerLatency(const std::string& signalingUrl, int32_t timeoutMs) {
  if (DeriveHttpUrl(signalingUrl, "/health").empty()) return -1;
  rtc::HttpClientOptions options;
  // Zero and negative timeouts become 1 ms, so the client gets a positive limit.
  options.phaseTimeoutMs = timeoutMs > 0 ? timeoutMs : 1;
  rtc::HttpClient client(options);
  return ProbeServerLatency(signalingUrl, client);
}

int64_t ProbeServerLatency(const std::string& signalingUrl, rtc::HttpClient& client) {
  const std::string url = DeriveHttpUrl(signalingUrl, "/health");
  if (url.empty()) return -1;
  int64_t result = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto t0 = std::chrono::steady_clock::now();
    const rtc::HttpResponse response = client.Get(url);
    if (!response.error.empty() || response.status != 200) break;
    const auto t1 = std::chrono::steady_clock::now();
    const int64_t roundTrip = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
    // Times of 80 and 30 ms give 30; if the second request fails, the 80 stands.
    if (result == -1 || roundTrip < result) result = roundTrip;
  }
  return result;
}

}  // namespace quennix
