/*
 * Cuts a signaling URL apart at its "://" and at the end of its authority, then puts the matching
 * web scheme and the caller's path around what is left.
 */
#include "signaling/web_url.h"

namespace quennix {

std::string ToLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string DeriveHttpUrl(const std::string& signalingUrl, const std::string& path) {
  const size_t separator = signalingUrl.find("://");
  if (signalingUrl.size() < 3 || separator == std::string::npos) return "";
  const std::string scheme = ToLowerAscii(signalingUrl.substr(0, separator));
  std::string web;
  if (scheme == "wss" || scheme == "https") {
    web = "https";
  } else if (scheme == "ws" || scheme == "http") {
    web = "http";
  } else {
    return "";
  }
  const std::string rest = signalingUrl.substr(separator + 3);
  // Without '/', '?' or '#' the search gives npos and substr keeps the whole rest: "a:8443" stays
  // "a:8443".
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string::npos) return "";
  return web + "://" + authority + path;
}

}  // namespace quennix
