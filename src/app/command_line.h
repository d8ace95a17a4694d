#pragma once
// The command line and the environment read at start-up.
#include <optional>
#include <string>
#include <vector>

namespace quennix {

struct CommandLine {
  bool autoAccept = false;
  int disconnectAfterSec = 0;
  std::optional<std::string> signalingOverride;  // QUENNIX_SIGNALING_URL, then "--server" ("" cancels it)
  std::string remoteNolvetId;
  std::string remotePin;
  bool help = false;
};

// Arguments after the program name, read left to right; each compared whole, case-sensitive. An
// option whose values would run past the end is skipped alone; values are taken verbatim; a later
// occurrence wins; anything else is ignored. envOverride: the value of QUENNIX_SIGNALING_URL.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::optional<std::string>& envOverride);

// The usage text of "--help".
const char* UsageText();

}  // namespace quennix
