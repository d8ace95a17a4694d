/*
 * Checks the parsers for the two kinds of text and bytes that set up data channels: session
 * descriptions and channel-opening messages. Valid input is parsed and compared field by field,
 * partly after a round trip through the matching writer. Bad input must be refused, with
 * std::invalid_argument for descriptions and an empty result for opening messages.
 */
#include "rtc/impl/sdp.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "rtc/impl/dcep.h"

namespace quennix::rtc::impl {
namespace {

// 32 hex pairs, the length of a SHA-256 digest.
const char* kFingerprint =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";

// Builds a description around the given media line. The default ufrag of 4 characters and pwd of
// 22 are the shortest ICE allows, so one character less makes them invalid. The text in extra
// comes last and must end its own lines with CRLF.
std::string Sdp(const std::string& media, const std::string& extra, const std::string& ufrag = "abcd",
                const std::string& pwd = "0123456789abcdefghijkl") {
  return "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + media + "\r\nc=IN IP4 0.0.0.0\r\na=mid:data\r\n" +
         "a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:" + pwd + "\r\n" + "a=fingerprint:sha-256 " + kFingerprint + "\r\n" + extra;
}

TEST(SdpTest, AcceptsCurrentAndLegacyForms) {
  const SessionDescription modern = ParseSessionDescription(
      Sdp("m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
          "a=setup:actpass\r\na=sctp-port:5001\r\na=max-message-size:262144\r\n"
          "a=candidate:1 1 udp 2122252543 127.0.0.1 40000 typ host\r\na=end-of-candidates\r\n"),
      "offer");
  EXPECT_FALSE(modern.legacy);
  EXPECT_EQ(modern.mid, "data");
  // Not the customary 5000, so a parser that ignored the attribute would be noticed.
  EXPECT_EQ(modern.sctpPort, 5001);
  EXPECT_EQ(modern.maxMessageSize, 262144u);
  EXPECT_EQ(modern.fingerprint, kFingerprint);
  ASSERT_EQ(modern.candidates.size(), 1u);
  EXPECT_TRUE(modern.endOfCandidates);

  const SessionDescription legacy = ParseSessionDescription(
      Sdp("m=application 9 DTLS/SCTP 5000", "a=setup:active\r\na=sctpmap:5000 webrtc-datachannel 65535\r\n"), "answer");
  EXPECT_TRUE(legacy.legacy);
  EXPECT_EQ(legacy.sctpPort, 5000);
  EXPECT_EQ(legacy.maxMessageSize, 65536u);  // what an SDP without the attribute allows
  EXPECT_EQ(legacy.setup, "active");

  // An answer to a legacy offer keeps its form, and what we write reads back the same.
  SessionDescription out = legacy;
  out.type = "answer";
  const SessionDescription again = ParseSessionDescription(BuildSessionDescription(out, 7), "answer");
  EXPECT_TRUE(again.legacy);
  EXPECT_EQ(again.iceUfrag, "abcd");
  EXPECT_EQ(again.fingerprint, kFingerprint);
}

TEST(SdpTest, RejectsWhatIceOrDtlsCannotUse) {
  const std::string media = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel";
  // Each entry is a description, the type it is parsed as, and the words shown if it is accepted.
  struct Case {
    const char* what;
    std::string sdp;
    const char* type;
  } cases[] = {
      {"ufrag too short", Sdp(media, "", "abc"), "offer"},
      {"ufrag with a bad character", Sdp(media, "", "ab-cd"), "offer"},
      {"pwd of 21 characters", Sdp(media, "", "abcd", "0123456789abcdefghijk"), "offer"},
      {"no data section", Sdp("m=audio 9 UDP/TLS/RTP/SAVPF 111", ""), "offer"},
      {"answer with actpass", Sdp(media, "a=setup:actpass\r\n"), "answer"},
      {"unknown type", Sdp(media, ""), "pranswer"},
      {"rejected data section", Sdp("m=application 0 UDP/DTLS/SCTP webrtc-datachannel", ""), "offer"},
  };
  for (const auto& c : cases) EXPECT_THROW(ParseSessionDescription(c.sdp, c.type), std::invalid_argument) << c.what;

  std::string noFingerprint = Sdp(media, "");
  // Erases to the end of the text, which removes just this attribute because extra is empty and
  // nothing follows it.
  noFingerprint.erase(noFingerprint.find("a=fingerprint"));
  EXPECT_THROW(ParseSessionDescription(noFingerprint, "offer"), std::invalid_argument);
  std::string badFingerprint = Sdp(media, "");
  badFingerprint.replace(badFingerprint.find("sha-256"), 7, "md5");
  EXPECT_THROW(ParseSessionDescription(badFingerprint, "offer"), std::invalid_argument);
}

TEST(DcepTest, OpenMessagesRoundTripAndMalformedOnesAreRefused) {
  // The top bit marks an unordered channel; the low bits choose full reliability, a retransmission
  // limit or a lifetime.
  for (uint8_t type : {0x00, 0x80, 0x01, 0x81, 0x02, 0x82}) {
    DcepOpen open;
    open.channelType = type;
    open.reliability = 150;
    open.label = "video";
    open.protocol = "x";
    const std::vector<uint8_t> bytes = EncodeDcepOpen(open);
    const auto parsed = ParseDcepOpen(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->channelType, type);
    EXPECT_EQ(parsed->reliability, 150u);
    EXPECT_EQ(parsed->label, "video");
    EXPECT_EQ(parsed->protocol, "x");
    // One byte short, the data no longer holds the lengths its header announces.
    EXPECT_FALSE(ParseDcepOpen(bytes.data(), bytes.size() - 1)) << "cut label";
  }
  DcepOpen open;
  open.channelType = 0x03;  // no such reliability type
  // The encoder writes the unknown type as given; refusing it is the parser's part.
  const std::vector<uint8_t> bytes = EncodeDcepOpen(open);
  EXPECT_FALSE(ParseDcepOpen(bytes.data(), bytes.size()));
  // An acknowledgement is a valid message of the protocol but not an opening one, so this parser
  // must not take it.
  const uint8_t ack = kDcepAck;
  EXPECT_FALSE(ParseDcepOpen(&ack, 1));
}

}  // namespace
}  // namespace quennix::rtc::impl
