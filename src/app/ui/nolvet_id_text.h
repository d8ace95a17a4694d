#pragma once
// Texts the main window and the invitation show for IDs and servers.
#include <string>

namespace quennix {

// "123456789" -> "123 456 789"; any other length unchanged.
std::string FormatNolvetId(const std::string& id);

// The host part of a signaling URL: after the first "://", up to the first "/", "?" or "#".
std::string ServerDisplayName(const std::string& url);

// What "Copy Invitation" puts on the clipboard: three lines, no line feed at the end.
std::string InvitationText(const std::string& nolvetId, const std::string& pin);

}  // namespace quennix
