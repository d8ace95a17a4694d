/*
 * Turns SDP text into a SessionDescription and writes one back out as text. Parsing first splits
 * the lines into session attributes and media sections, then takes the first usable data channel
 * section and sets the others aside in otherMedia. The connection fields come from that section,
 * some with the session attributes as a fallback, and a missing or malformed required field ends
 * the parse with an exception rather than a partial result. Building works from the struct alone
 * and does not validate it.
 */
#include "rtc/impl/sdp.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace quennix::rtc::impl {
namespace {

// Returns true for an empty string, so it is the length limits in the two IsValid functions that
// reject one. The cast is needed because std::isalnum is undefined for negative char values.
bool IsIceChars(const std::string& text) {
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string ToLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Accepts hex pairs separated by single colons and returns them in upper case, or an empty string
// for anything else. For "ab:cd" it reads a pair at index 0, a colon at 2 and a pair at 3, which
// makes "AB:CD"; with only 2 pairs that still fails the minimum of 16.
std::string NormalizeFingerprint(const std::string& value) {
  std::string out;
  size_t pairs = 0;
  for (size_t i = 0; i < value.size();) {
    if (i + 1 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[i])) ||
        !std::isxdigit(static_cast<unsigned char>(value[i + 1]))) {
      return {};
    }
    if (!out.empty()) out += ':';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(value[i])));
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(value[i + 1])));
    ++pairs;
    i += 2;
    if (i < value.size()) {
      if (value[i] != ':') return {};
      ++i;
      // A colon must be followed by another pair, so a trailing one is rejected.
      if (i == value.size()) return {};
    }
  }
  return pairs >= 16 ? out : std::string();
}

// Reads the leading digits and ignores the rest: "5000 x" gives 5000, and text without a leading
// digit gives 0.
size_t ParseSize(const std::string& text) {
  size_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<size_t>(c - '0');
    // Stopping here keeps the next multiplication from overflowing a 64-bit size_t, however many
    // digits follow.
    if (value > (size_t{1} << 40)) break;
  }
  return value;
}

struct Section {
  std::vector<std::string> words;  // of the m= line
  std::vector<std::string> attributes;
};

// Splits into the session part and the media sections; attributes without "a=".
void SplitSections(const std::string& sdp, std::vector<std::string>& session, std::vector<Section>& media) {
  std::istringstream in(sdp);
  for (std::string line; std::getline(in, line);) {
    // getline splits at the newline only, so the carriage return of a CRLF ending would otherwise
    // stay in the last value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 2 || line[1] != '=') continue;
    if (line[0] == 'm') {
      media.push_back(Section{SplitWords(line.substr(2)), {}});
    } else if (line[0] == 'a') {
      (media.empty() ? session : media.back().attributes).push_back(line.substr(2));
    }
  }
}

// The first match wins. The name "mid" matches "mid:0", giving "0", and a bare "mid", giving an
// empty value; the colon in the prefix keeps longer names from matching. When nothing matches,
// value is left as it was, so a default set beforehand survives.
bool Attribute(const std::vector<std::string>& attrs, const std::string& name, std::string& value) {
  const std::string prefix = name + ":";
  for (const auto& a : attrs) {
    if (a.compare(0, prefix.size(), prefix) == 0) {
      value = a.substr(prefix.size());
      while (!value.empty() && value.back() == ' ') value.pop_back();
      return true;
    }
    if (a == name) {
      value.clear();
      return true;
    }
  }
  return false;
}

// The words are media, port, protocol and format, so the minimum of four also covers the caller's
// look at the port. legacy is written only when the result is true.
bool IsDataSection(const Section& s, bool& legacy) {
  if (s.words.size() < 4 || s.words[0] != "application") return false;
  const std::string& proto = s.words[2];
  if ((proto == "UDP/DTLS/SCTP" || proto == "TCP/DTLS/SCTP") && s.words[3] == "webrtc-datachannel") {
    legacy = false;
    return true;
  }
  if (proto == "DTLS/SCTP") {
    legacy = true;
    return true;
  }
  return false;
}

}  // namespace

bool IsValidIceUfrag(const std::string& text) { return text.size() >= 4 && text.size() <= 256 && IsIceChars(text); }
bool IsValidIcePwd(const std::string& text) { return text.size() >= 22 && text.size() <= 256 && IsIceChars(text); }

SessionDescription ParseSessionDescription(const std::string& sdp, const std::string& type) {
  if (type != "offer" && type != "answer") throw std::invalid_argument("unsupported description type \"" + type + "\"");
  std::vector<std::string> session;
  std::vector<Section> media;
  SplitSections(sdp, session, media);
  SessionDescription d;
  d.type = type;
  const Section* data = nullptr;
  for (const auto& s : media) {
    bool legacy = false;
    // Port 0 marks a disabled section, so a data section with it goes to otherMedia, as does a
    // second data section.
    if (data == nullptr && IsDataSection(s, legacy) && s.words[1] != "0") {
      // The pointer stays valid because media does not change after SplitSections.
      data = &s;
      d.legacy = legacy;
      continue;
    }
    OtherMedia other;
    other.media = s.words.empty() ? "" : s.words[0];
    other.proto = s.words.size() > 2 ? s.words[2] : "";
    other.format = s.words.size() > 3 ? s.words[3] : "";
    Attribute(s.attributes, "mid", other.mid);
    d.otherMedia.push_back(other);
  }
  if (data == nullptr) throw std::invalid_argument("no data channel section in the SDP");
  const auto& attrs = data->attributes;
  // A value in the data section takes precedence over one given for the whole session.
  auto lookup = [&](const std::string& name, std::string& value) {
    return Attribute(attrs, name, value) || Attribute(session, name, value);
  };
  std::string value;
  if (Attribute(attrs, "mid", value) && !value.empty()) d.mid = value;
  if (!lookup("ice-ufrag", d.iceUfrag) || !IsValidIceUfrag(d.iceUfrag)) {
    throw std::invalid_argument("missing or malformed ice-ufrag");
  }
  if (!lookup("ice-pwd", d.icePwd) || !IsValidIcePwd(d.icePwd)) throw std::invalid_argument("missing or malformed ice-pwd");
  d.iceLite = Attribute(session, "ice-lite", value);
  if (!lookup("fingerprint", value)) throw std::invalid_argument("missing fingerprint");
  const auto parts = SplitWords(value);
  if (parts.size() != 2) throw std::invalid_argument("malformed fingerprint");
  d.fingerprintAlgorithm = ToLower(parts[0]);
  if (d.fingerprintAlgorithm != "sha-256" && d.fingerprintAlgorithm != "sha-1" && d.fingerprintAlgorithm != "sha-384" &&
      d.fingerprintAlgorithm != "sha-512") {
    throw std::invalid_argument("unsupported fingerprint algorithm " + parts[0]);
  }
  d.fingerprint = NormalizeFingerprint(parts[1]);
  if (d.fingerprint.empty()) throw std::invalid_argument("malformed fingerprint");
  // Used when the SDP names no role: an offer leaves the choice open, an answer takes the active
  // side.
  d.setup = type == "offer" ? "actpass" : "active";
  if (lookup("setup", value)) d.setup = value;
  if (d.setup != "actpass" && d.setup != "active" && d.setup != "passive") throw std::invalid_argument("bad setup " + d.setup);
  // The answer has to settle who starts the DTLS handshake; with actpass on both sides nobody
  // would have chosen.
  if (type == "answer" && d.setup == "actpass") throw std::invalid_argument("an answer cannot use setup:actpass");
  if (d.legacy) {
    // The legacy form carries the port as the format word, as in "DTLS/SCTP 5000". The first word
    // of an sctpmap attribute overrides it.
    d.sctpPort = static_cast<uint16_t>(ParseSize(data->words[3]));
    if (Attribute(attrs, "sctpmap", value)) {
      const auto words = SplitWords(value);
      if (!words.empty()) d.sctpPort = static_cast<uint16_t>(ParseSize(words[0]));
    }
  } else if (Attribute(attrs, "sctp-port", value)) {
    d.sctpPort = static_cast<uint16_t>(ParseSize(value));
  }
  // This also catches a port without a leading digit, which ParseSize reads as 0. An absent
  // sctp-port passes, since the default of 5000 stands.
  if (d.sctpPort == 0) throw std::invalid_argument("bad SCTP port");
  if (Attribute(attrs, "max-message-size", value)) d.maxMessageSize = ParseSize(value);
  for (const auto& a : attrs) {
    // The "candidate:" prefix is kept, so building adds only "a=".
    if (a.compare(0, 10, "candidate:") == 0) d.candidates.push_back(a);
    if (a == "end-of-candidates") d.endOfCandidates = true;
  }
  return d;
}

std::string BuildSessionDescription(const SessionDescription& d, uint64_t sessionId) {
  std::ostringstream s;
  s << "v=0\r\n"
    << "o=- " << sessionId << " 0 IN IP4 127.0.0.1\r\n"
    << "s=-\r\n"
    << "t=0 0\r\n"
    << "a=group:BUNDLE " << d.mid << "\r\n";
  if (d.legacy) {
    s << "m=application 9 DTLS/SCTP " << d.sctpPort << "\r\n";
  } else {
    s << "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  }
  s << "c=IN IP4 0.0.0.0\r\n"
    << "a=mid:" << d.mid << "\r\n"
    << "a=ice-ufrag:" << d.iceUfrag << "\r\n"
    << "a=ice-pwd:" << d.icePwd << "\r\n"
    << "a=ice-options:trickle\r\n"
    << "a=fingerprint:" << d.fingerprintAlgorithm << " " << d.fingerprint << "\r\n"
    << "a=setup:" << d.setup << "\r\n";
  if (d.legacy) {
    s << "a=sctpmap:" << d.sctpPort << " webrtc-datachannel 65535\r\n";
  } else {
    s << "a=sctp-port:" << d.sctpPort << "\r\n";
  }
  s << "a=max-message-size:" << d.maxMessageSize << "\r\n";
  for (const auto& c : d.candidates) s << "a=" << c << "\r\n";
  if (d.endOfCandidates) s << "a=end-of-candidates\r\n";
  // Port 0 together with a=inactive turns each of these sections down while still listing it.
  for (const auto& m : d.otherMedia) {
    s << "m=" << m.media << " 0 " << m.proto << " " << m.format << "\r\n"
      << "c=IN IP4 0.0.0.0\r\n";
    if (!m.mid.empty()) s << "a=mid:" << m.mid << "\r\n";
    s << "a=inactive\r\n";
  }
  return s.str();
}

}  // namespace quennix::rtc::impl
