/*
 * Two tables drive ParseIceUrl, one with STUN and TURN URLs it must accept and one with URLs it
 * must refuse. Accepted rows compare the type flag, host and port written to the entry; refused
 * rows compare the exact reason text and check that the host is untouched. Every row starts with a
 * new entry, so nothing carries over from the row before.
 */
#include "signaling/ice_url.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

TEST(IceUrlTest, AcceptedForms) {
  // Rows without a port, or with only an empty query, expect 3478. Ports 1 and 65535 are the
  // accepted ends of the range.
  struct Case {
    std::string url;
    bool isTurn;
    std::string host;
    uint16_t port;
  } cases[] = {
      {"stun:192.0.2.1", false, "192.0.2.1", 3478},
      {"stun:192.0.2.1:19302", false, "192.0.2.1", 19302},
      {"stun:192.0.2.1:65535", false, "192.0.2.1", 65535},
      {"stun:192.0.2.1?", false, "192.0.2.1", 3478},
      {"stun:stun.example.org:1", false, "stun.example.org", 1},
      {"turn:192.0.2.7:3478?transport=udp", true, "192.0.2.7", 3478},
      {"turn:192.0.2.7", true, "192.0.2.7", 3478},
      // A bracketed IPv6 address loses its brackets and keeps its port.
      {"stun:[2001:db8::1]:19302", false, "2001:db8::1", 19302},
      {"turn:[2001:db8::1]", true, "2001:db8::1", 3478},
  };
  for (const auto& c : cases) {
    IceServerEntry entry;
    // Set before the call to show that parsing a URL leaves the user name alone.
    entry.username = "kept";
    std::string error;
    ASSERT_TRUE(ParseIceUrl(c.url, entry, &error)) << c.url << ": " << error;
    EXPECT_EQ(entry.isTurn, c.isTurn) << c.url;
    EXPECT_EQ(entry.host, c.host) << c.url;
    EXPECT_EQ(entry.port, c.port) << c.url;
    EXPECT_EQ(entry.username, "kept") << c.url;
  }
}

TEST(IceUrlTest, RefusedFormsLeaveTheEntryAlone) {
  // Ports 0 and 65536 lie one step outside the accepted range. The transport value is compared
  // with its case, so UDP is refused like tcp, and the same reason text is used for stun: URLs.
  struct Case {
    std::string url, reason;
  } cases[] = {
      {"turns:192.0.2.7", "turns: (TLS) is not supported by the libjuice backend"},
      {"STUN:192.0.2.1", "unknown scheme"},
      {"http://192.0.2.1", "unknown scheme"},
      {"turn:192.0.2.7?transport=tcp", "TCP TURN is not supported by the libjuice backend"},
      {"turn:192.0.2.7?transport=UDP", "TCP TURN is not supported by the libjuice backend"},
      {"stun:192.0.2.7?transport=tcp", "TCP TURN is not supported by the libjuice backend"},
      {"turn:192.0.2.7?foo=1", "unknown URL parameter"},
      {"stun:192.0.2.1:0", "bad port"},
      {"stun:192.0.2.1:65536", "bad port"},
      {"stun:192.0.2.1:123456", "bad port"},
      {"stun:192.0.2.1:", "bad port"},
      {"stun:192.0.2.1:12a", "bad port"},
      {"stun:[2001:db8::1]:", "bad port"},
      {"stun:[2001:db8::1]x", "bad port"},
      {"stun:[2001:db8::1", "bad host"},
      {"stun:", "empty host"},
      {"stun::3478", "empty host"},
      {"stun:[]:3478", "empty host"},
  };
  for (const auto& c : cases) {
    IceServerEntry entry;
    entry.host = "unchanged";
    std::string error;
    EXPECT_FALSE(ParseIceUrl(c.url, entry, &error)) << c.url;
    EXPECT_EQ(error, c.reason) << c.url;
    EXPECT_EQ(entry.host, "unchanged") << c.url;
    EXPECT_FALSE(ParseIceUrl(c.url, entry)) << c.url;  // no error string wanted
  }
}

}  // namespace
}  // namespace quennix
