/*
 * Splits a STUN or TURN URL into scheme, host and port, using views into the caller's string until
 * the host is copied at the end. The scheme and the query are cut off first, so that only the host
 * and an optional port remain to be told apart. The result is written after the last check, which
 * is what keeps a rejected URL from half filling the entry.
 */
#include "signaling/ice_url.h"

#include <string_view>

namespace quennix {

namespace {

bool Fail(std::string* error, const char* reason) {
  if (error != nullptr) *error = reason;
  return false;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// 1 to 5 decimal digits with a value from 1 to 65535.
bool ParsePort(std::string_view text, uint16_t& port) {
  // Five digits keep value at 99999 or less, so the sum cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool ParseIceUrl(const std::string& url, IceServerEntry& out, std::string* error) {
  std::string_view rest = url;
  bool isTurn = false;
  if (StartsWith(rest, "stun:")) {
    rest.remove_prefix(5);
  } else if (StartsWith(rest, "turn:")) {
    rest.remove_prefix(5);
    isTurn = true;
  } else if (StartsWith(rest, "turns:")) {
    return Fail(error, "turns: (TLS) is not supported by the libjuice backend");
  } else {
    return Fail(error, "unknown scheme");
  }

  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    const std::string_view query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    // A bare '?' with nothing after it is accepted like no query at all.
    if (!query.empty() && query != "transport=udp") {
      return Fail(error, StartsWith(query, "transport=") ? "TCP TURN is not supported by the libjuice backend"
                                                         : "unknown URL parameter");
    }
  }

  std::string_view host = rest;
  // The standard STUN and TURN port, kept when the URL names none.
  uint16_t port = 3478;
  if (StartsWith(rest, "[")) {
    // A bracketed IPv6 address: the brackets go, the port after them stays.
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return Fail(error, "bad host");
    // For "[::1]:5000" close is 4, so host is the three characters "::1" and after is ":5000".
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    // After the bracket comes either nothing or a colon with a valid port; "[::1]x" and "[::1]:"
    // both fail.
    if (!after.empty() && (after[0] != ':' || !ParsePort(after.substr(1), port))) return Fail(error, "bad port");
  } else if (!rest.empty() && rest.find(':') != std::string_view::npos && rest.find(']') == std::string_view::npos) {
    const size_t colon = rest.rfind(':');
    host = rest.substr(0, colon);
    // A trailing colon, as in "host:", fails here because ParsePort refuses empty text.
    if (!ParsePort(rest.substr(colon + 1), port)) return Fail(error, "bad port");
  }
  // Catches what is left of ":3478" or "[]" once the port or the brackets are gone.
  if (host.empty()) return Fail(error, "empty host");

  out.isTurn = isTurn;
  out.host = std::string(host);
  out.port = port;
  return true;
}

}  // namespace quennix
