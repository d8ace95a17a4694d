/*
 * Runs the peer as a program and returns its result.
 */
#include "rtc_peer.h"

int main(int argc, char** argv) { return quennix::rtc::test::RunRtcPeer(argc, argv); }
