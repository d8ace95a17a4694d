// The host side of the two-process test: one HostSession on the display in $DISPLAY, talking to
// the test over a line protocol instead of a signaling server. Standard output carries the
// protocol ("desc <type> <hex sdp>", "cand <mid> <hex candidate>"); standard input brings the
// viewer's ("desc ...", "cand ...", "quit"). The session's log goes to the file named by argv[1].
// argv[2] is a UDP port on 127.0.0.1 used as the (silent) STUN server, so nothing leaves the machine.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "host/hex_text.h"
#include "host/host_session.h"
#include "rtc/configuration.h"

using quennix::test::Hex;
using quennix::test::Unhex;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // Keep the real standard output for the protocol; the logger writes to the log file.
  const int protocol = dup(1);
  const int log = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (protocol < 0 || log < 0) return 2;
  dup2(log, 1);
  dup2(log, 2);
  FILE* out = fdopen(protocol, "w");
  std::mutex outMutex;
  auto emit = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(outMutex);
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
  };

  quennix::rtc::SetDefaultBindAddresses({"127.0.0.1"});
  auto session = std::make_shared<quennix::HostSession>();
  session->SetAcceptanceRequired(true);
  quennix::IceServerEntry stun;
  stun.host = "127.0.0.1";
  stun.port = static_cast<uint16_t>(std::atoi(argv[2]));
  session->SetIceServers({stun});
  const bool ok = session->Initialize(
      [&](const std::string& type, const std::string& sdp) { emit("desc " + type + " " + Hex(sdp)); },
      [&](const std::string& c, const std::string& mid) { emit("cand " + (mid.empty() ? "-" : mid) + " " + Hex(c)); },
      nullptr);
  if (!ok) return 3;
  session->AcceptConnection();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, a, b;
    in >> verb >> a >> b;
    if (verb == "quit") break;
    if (verb == "desc") session->SetRemoteDescription(a, Unhex(b));
    if (verb == "cand") session->AddRemoteCandidate(Unhex(b), a == "-" ? "" : a);
  }
  session->Stop();
  session.reset();
  std::fclose(out);
  return 0;
}
