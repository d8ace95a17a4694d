#pragma once
// A "ws://" signaling server carries the viewer's PIN and the host's token unencrypted; that is
// harmless only when the server runs on this computer.
#include <string>

namespace quennix {

// True for a ws:// URL (scheme in any case) whose host is not a loopback name or address.
bool IsPlainRemoteSignaling(const std::string& url);

// One WARN line for such a server.
void WarnIfPlainRemoteSignaling(const std::string& url);

}  // namespace quennix
