#pragma once
// Reports the candidate pair a connection settled on and hands its types to the statistics.
#include <string>
#include <string_view>

namespace quennix {

namespace rtc {
class PeerConnection;
}

// The word after " typ ": "host", "srflx", "prflx" or "relay"; "unknown" otherwise.
std::string CandidateTypeFromLine(std::string_view line);

bool IsRelayPair(std::string_view localType, std::string_view remoteType);

// Called when the connection state becomes connected.
void LogSelectedCandidatePair(const rtc::PeerConnection& connection, std::string_view tag);

}  // namespace quennix
