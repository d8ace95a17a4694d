#pragma once
// The data-channel-only session description: one "m=application" section in the current
// "UDP/DTLS/SCTP webrtc-datachannel" form or the legacy "DTLS/SCTP 5000" form, with the ICE
// credentials, DTLS fingerprint and role, SCTP port, message size limit and candidates.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quennix::rtc::impl {

struct OtherMedia {  // a section we do not serve; an answer rejects it with port 0
  std::string media;
  std::string proto;
  std::string format;
  std::string mid;
};

struct SessionDescription {
  std::string type;  // "offer" or "answer"
  std::string iceUfrag;
  std::string icePwd;
  std::string fingerprintAlgorithm = "sha-256";
  std::string fingerprint;  // upper-case hex pairs joined by ':'
  std::string setup = "actpass";
  std::string mid = "0";
  uint16_t sctpPort = 5000;
  size_t maxMessageSize = 65536;  // what the SDP says when it names none
  bool legacy = false;
  bool iceLite = false;
  std::vector<std::string> candidates;  // "candidate:..." without "a="
  bool endOfCandidates = false;
  std::vector<OtherMedia> otherMedia;
};

// Throws std::invalid_argument naming the first problem: no data-channel section, ICE credentials
// missing or not as ICE requires, no usable fingerprint, a bad role for the type.
SessionDescription ParseSessionDescription(const std::string& sdp, const std::string& type);

std::string BuildSessionDescription(const SessionDescription& description, uint64_t sessionId);

// ICE's rules: 4..256 (ufrag) or 22..256 (pwd) characters of ALPHA / DIGIT / "+" / "/".
bool IsValidIceUfrag(const std::string& text);
bool IsValidIcePwd(const std::string& text);

}  // namespace quennix::rtc::impl
