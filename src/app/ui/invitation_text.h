#pragma once
// What "Copy Invitation" puts on the clipboard.
#include <string>

namespace quennix {

// "Quennix Remote Access", "Nolvet ID: " with the ID in groups, "PIN: " with the PIN; three lines
// joined by line feeds, none at the end.
std::u16string InvitationText(const std::string& nolvetId, const std::string& pin);

}  // namespace quennix
