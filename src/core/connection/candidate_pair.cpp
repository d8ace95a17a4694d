#include "core/connection/candidate_pair.h"

#include "core/log.h"
#include "core/stats/session_stats.h"
#include "rtc/peer_connection.h"

namespace quennix {

std::string CandidateTypeFromLine(std::string_view line) {
  if (line.size() <= 4) return "unknown";
  const size_t at = line.find(" typ ");
  if (at == std::string_view::npos) return "unknown";
  std::string_view word = line.substr(at + 5);
  word = word.substr(0, word.find(' '));
  if (word == "host" || word == "srflx" || word == "prflx" || word == "relay") return std::string(word);
  return "unknown";
}

bool IsRelayPair(std::string_view localType, std::string_view remoteType) {
  return localType == "relay" || remoteType == "relay";
}

void LogSelectedCandidatePair(const rtc::PeerConnection& connection, std::string_view tag) {
  const std::optional<rtc::CandidatePair> pair = connection.SelectedCandidatePair();
  if (!pair) {
    Log(kLogWarn, tag, "Connected but getSelectedCandidatePair returned false.");
    return;
  }
  const std::string localType = CandidateTypeFromLine(pair->local);
  const std::string remoteType = CandidateTypeFromLine(pair->remote);
  Log(kLogInfo, tag, "Selected ICE pair: LOCAL=" + pair->local + " | REMOTE=" + pair->remote);
  Log(kLogInfo, tag,
      "[ICE] path local=" + localType + " remote=" + remoteType + " relayed=" + (IsRelayPair(localType, remoteType) ? "yes" : "no"));
  SessionStats::Instance().SetIcePair(localType, remoteType);
}

}  // namespace quennix
