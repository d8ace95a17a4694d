#include "app/command_line.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/env.h"
#include "core/log.h"

namespace quennix {

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::optional<std::string>& envOverride) {
  CommandLine line;
  if (envOverride && !envOverride->empty()) line.signalingOverride = envOverride;
  const size_t n = args.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& a = args[i];
    const size_t left = n - i - 1;  // values after this argument
    if (a == "--auto-accept" || a == "-y") {
      line.autoAccept = true;
      Log(kLogInfo, "Quennix", "--auto-accept enabled.");
    } else if (a == "--disconnect-after") {
      if (left < 1) continue;
      std::string_view text = args[++i];
      // Read like atoi: leading blanks first.
      while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) text.remove_prefix(1);
      const int64_t value = ParseLeadingNumber(text);
      line.disconnectAfterSec = value < 0 ? 0 : static_cast<int>(std::min<int64_t>(value, INT32_MAX / 1000));
    } else if (a == "--server") {
      if (left < 1) continue;
      // An empty value cancels the environment's override: the server list applies.
      line.signalingOverride = args[++i];
      if (line.signalingOverride->empty()) line.signalingOverride.reset();
    } else if (a == "--connect" || a == "-c") {
      if (left < 2) continue;
      line.remoteNolvetId = args[++i];
      line.remotePin = args[++i];
    } else if (a == "--id") {
      if (left < 1) continue;
      line.remoteNolvetId = args[++i];
    } else if (a == "--pin") {
      if (left < 1) continue;
      line.remotePin = args[++i];
    } else if (a == "--help" || a == "-h") {
      line.help = true;
    }
  }
  return line;
}

const char* UsageText() {
  return "usage: quennix [options]\n"
         "\n"
         "One program for both roles: it registers this computer with a signaling server and shows\n"
         "its Nolvet ID and one-time PIN, and it connects to another computer by its ID and PIN.\n"
         "\n"
         "  --server URL          signaling server (ws:// or wss://), instead of QUENNIX_SIGNALING_URL\n"
         "                        and the server list; --server \"\" uses the server list\n"
         "  --connect, -c ID PIN  connect at start-up to the computer with this Nolvet ID and PIN\n"
         "  --id ID, --pin PIN    the same, one value at a time (both are needed to connect)\n"
         "  --auto-accept, -y     accept incoming requests without asking\n"
         "  --disconnect-after N  end a viewer session N seconds after its first picture\n"
         "  --help, -h            this text\n"
         "\n"
         "A PIN given on the command line can be read by other users of this computer (in the\n"
         "process list); type it into the window instead where that matters. A ws:// server that is\n"
         "not on this computer sees the PIN and the host's token in clear: prefer wss://.\n"
         "\n"
         "Environment: QUENNIX_SIGNALING_URL (one server), QUENNIX_SIGNALING_SERVERS (a list:\n"
         "url or url=digits, separated by ','), QUENNIX_BIND_ADDRESSES (local addresses for the\n"
         "peer connection, separated by ','), QUENNIX_CPU_DECODE, QUENNIX_BARCODE=1.\n"
         "Without --server and those variables, the list is read from \"servers=\" under [signaling]\n"
         "in settings.ini of the data folder (~/.local/share/Quennix), in the form of\n"
         "QUENNIX_SIGNALING_SERVERS.\n"
         "The H.264 video layer: QUENNIX_SOFTWARE_VIDEO=1 lets the host use the software encoder\n"
         "(openh264), QUENNIX_FORCE_VIDEO=1 sends every change as video, QUENNIX_NO_VIDEO_LAYER=1\n"
         "turns the layer off. QUENNIX_DISCONNECT_CHORD=ctrl+alt+shift+q leaves a remote session\n"
         "with Ctrl+Alt+Shift+Q instead of Ctrl+Z (which then reaches the remote desktop).\n"
         "The log goes to the console and to Quennix.log in the working folder.\n";
}

}  // namespace quennix
