/*
 * Parses ICE server URLs into IceServer fields and hands process-wide defaults to
 * impl::ProcessContext and to the log functions. The URL constructor works from the outside in:
 * scheme, query, credentials, then host and port. Each step cuts what it has read from the
 * remaining text, so the order of the steps is part of the grammar. Input that does not fit leaves
 * through std::invalid_argument, and no half-filled server reaches the caller.
 */
#include "rtc/configuration.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "rtc/impl/process_context.h"

namespace quennix::rtc {
namespace {

// Decodes %XX pairs; an incomplete or non-hex escape is kept as it stands. "a%40b" becomes "a@b",
// while "100%" and "%zz" come back unchanged.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The five-character limit keeps value at 99999 or less, so the sum cannot overflow before the
// range check. "00080" gives 80; "0", "65536" and an empty string throw.
uint16_t ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5) throw std::invalid_argument("bad port in ICE server URL");
  unsigned value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad port in ICE server URL");
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) throw std::invalid_argument("bad port in ICE server URL");
  return static_cast<uint16_t>(value);
}

}  // namespace

IceServer::IceServer(std::string host, uint16_t p) : hostname(std::move(host)), port(p), type(Type::Stun) {}

IceServer::IceServer(std::string host, uint16_t p, std::string user, std::string pass, RelayType relay)
    : hostname(std::move(host)), port(p), type(Type::Turn), username(std::move(user)), password(std::move(pass)),
      relayType(relay) {}

// Error texts never repeat the URL: it may carry a TURN password.
IceServer::IceServer(const std::string& url) {
  std::string rest;
  if (url.compare(0, 5, "stun:") == 0) {
    type = Type::Stun;
    rest = url.substr(5);
  } else if (url.compare(0, 5, "turn:") == 0) {
    type = Type::Turn;
    rest = url.substr(5);
  } else if (url.compare(0, 6, "turns:") == 0 || url.compare(0, 6, "stuns:") == 0) {
    throw std::invalid_argument("TLS ICE servers are not supported");
  } else {
    throw std::invalid_argument("not a stun: or turn: URL");
  }
  if (rest.compare(0, 2, "//") == 0) rest.erase(0, 2);
  const size_t query = rest.find('?');
  if (query != std::string::npos) {
    const std::string parameters = rest.substr(query + 1);
    rest.erase(query);
    if (!parameters.empty() && parameters != "transport=udp") {
      throw std::invalid_argument("only UDP ICE servers are supported");
    }
  }
  // The last '@' ends the credentials, so "bob:p@ss@host" still yields the host "host" and the
  // password "p@ss".
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string credentials = rest.substr(0, at);
    rest.erase(0, at + 1);
    // Splitting comes before decoding, so an escaped %3A stays inside the user name. With no
    // colon, substr(0, npos) takes the whole text as the user name.
    const size_t colon = credentials.find(':');
    username = PercentDecode(credentials.substr(0, colon));
    if (colon != std::string::npos) password = PercentDecode(credentials.substr(colon + 1));
  }
  port = 3478;
  // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:3479" gives hostname
  // "::1" and port 3479.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) throw std::invalid_argument("bad host in ICE server URL");
    hostname = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') throw std::invalid_argument("bad host in ICE server URL");
      port = ParsePort(rest.substr(close + 2));
    }
  } else {
    // Without a colon the whole rest is the host and 3478 stands. A trailing colon, as in "host:",
    // passes an empty port to ParsePort, which throws.
    const size_t colon = rest.rfind(':');
    hostname = rest.substr(0, colon);
    if (colon != std::string::npos) port = ParsePort(rest.substr(colon + 1));
  }
  if (hostname.empty()) throw std::invalid_argument("no host in ICE server URL");
  if (type == Type::Turn && (username.empty() || password.empty())) {
    throw std::invalid_argument("a TURN server needs a user name and a password");
  }
}

Configuration::Configuration() : bindAddresses(impl::ProcessContext::Instance().DefaultBindAddresses()) {}

void SetDefaultBindAddresses(std::vector<std::string> addresses) {
  impl::ProcessContext::Instance().SetDefaultBindAddresses(std::move(addresses));
}

void SetSctpSettings(const SctpSettings& settings) { impl::ProcessContext::Instance().SetSctpSettings(settings); }

void InitLogger(LogSeverity minimum, LogCallback callback) {
  if (callback) {
    SetLogCallback(std::move(callback), minimum);
  } else if (HasLogCallback()) {
    SetLogMinimum(minimum);
  } else {
    SetLogCallback(
        [](LogSeverity severity, const std::string& message) {
          // The severity's numeric value is the index, so this table must keep the order and
          // length of LogSeverity.
          static const char* const kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
          std::fprintf(stderr, "[rtc] [%s] %s\n", kNames[static_cast<int>(severity)], message.c_str());
        },
        minimum);
  }
}

}  // namespace quennix::rtc
