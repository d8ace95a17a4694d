#pragma once
// The web form of a signaling server: the same host and port over HTTP(S), for "/health",
// "/privacy" and "/api/telemetry".
#include <string>

namespace quennix {

// "wss"/"https" become "https", "ws"/"http" become "http" (scheme in any case); the signaling
// URL's own path, query and fragment are dropped and path is appended. Empty for any other
// scheme, an empty authority, or an authority with user information.
std::string DeriveHttpUrl(const std::string& signalingUrl, const std::string& path);

// Only the bytes 'A' to 'Z' change.
std::string ToLowerAscii(std::string text);

}  // namespace quennix
