/*
 * Tables check how a server URL becomes an HTTP or HTTPS URL with another path, and that
 * lower-casing touches ASCII capitals alone.
 */
#include "signaling/web_url.h"

#include <gtest/gtest.h>


namespace quennix {
namespace {

TEST(WebUrlTest, DeriveHttpUrl) {
  // The host and port are kept, while the old path, query and fragment are dropped. An empty
  // result marks a URL without a known scheme or a host, or one with user information.
  struct Case {
    std::string url, path, expected;
  } cases[] = {
      {"wss://192.0.2.5/signal?x=1", "/health", "https://192.0.2.5/health"},
      {"WS://192.0.2.5:8080", "/privacy", "http://192.0.2.5:8080/privacy"},
      {"HTTPS://192.0.2.5", "/api/telemetry", "https://192.0.2.5/api/telemetry"},
      {"http://192.0.2.5#frag", "/health", "http://192.0.2.5/health"},
      {"ws://[2001:db8::1]:9000/x", "/health", "http://[2001:db8::1]:9000/health"},
      {"ftp://192.0.2.5", "/health", ""},
      {"wss://", "/health", ""},
      {"wss:///path", "/health", ""},
      {"wss://user:pw@192.0.2.5/", "/health", ""},
      {"192.0.2.5/health", "/health", ""},
      {"ws", "/health", ""},
      {"", "/health", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DeriveHttpUrl(c.url, c.path), c.expected) << c.url;
}

TEST(WebUrlTest, ToLowerAsciiChangesOnlyAsciiCapitals) {
  EXPECT_EQ(ToLowerAscii("WSS://Host-A.Example"), "wss://host-a.example");
  // '@' and '[' are the neighbours of A to Z, so a range that is off by one would change them.
  EXPECT_EQ(ToLowerAscii("ÄÖÜ@[`{"), "ÄÖÜ@[`{");
  EXPECT_EQ(ToLowerAscii(""), "");
}

}  // namespace
}  // namespace quennix
