#pragma once
// The far side for two-process tests and benchmarks: a peer connection in its own process that
// answers an offer read from stdin and reports on stdout, one line per event.
//
// In:  "offer <sdp>"   (the SDP's line breaks written as '|')
//      "cand <candidate line>"
//      "stats"         asks for "stats <label> <messages> <bytes>" per channel, then "stats end"
//      "quit"
// Out: "answer <sdp>", "cand <candidate line>", "state <name>", "open <label>", "closed <label>"
//
// Every message on "input" is echoed back on "input" (pings); with --echo every message on every
// channel is echoed on its own channel.
#include <string>

namespace quennix::rtc::test {

int RunRtcPeer(int argc, char** argv);

std::string FlattenSdp(const std::string& sdp);
std::string UnflattenSdp(const std::string& line);

}  // namespace quennix::rtc::test
