#include "app/plain_signaling.h"

#include "core/log.h"
#include "signaling/web_url.h"

namespace quennix {

bool IsPlainRemoteSignaling(const std::string& url) {
  const std::string lower = ToLowerAscii(url);
  if (lower.rfind("ws://", 0) != 0) return false;
  std::string authority = lower.substr(5, lower.find_first_of("/?#", 5) - 5);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host;
  if (!authority.empty() && authority.front() == '[') {
    host = authority.substr(1, authority.find(']') - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  // Digits and dots only, so that a name like 127.example.com does not pass as loopback.
  const bool dottedDigits = !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
  const bool loopback = host == "localhost" || host == "::1" || (dottedDigits && host.rfind("127.", 0) == 0);
  return !loopback;
}

void WarnIfPlainRemoteSignaling(const std::string& url) {
  if (!IsPlainRemoteSignaling(url)) return;
  Log(kLogWarn, "Quennix",
      "Signaling server " + url + " is not encrypted (ws://): the PIN and the host token travel in clear. "
      "Use wss:// for a server on another computer.");
}

}  // namespace quennix
