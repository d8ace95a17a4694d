/*
 * Builds the display texts for IDs, servers and invitations by plain string slicing, without
 * checking that an ID consists of digits.
 */
#include "app/ui/nolvet_id_text.h"

namespace quennix {

std::string FormatNolvetId(const std::string& id) {
  if (id.size() != 9) return id;
  return id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6, 3);
}

std::string ServerDisplayName(const std::string& url) {
  const size_t scheme = url.find("://");
  const std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string InvitationText(const std::string& nolvetId, const std::string& pin) {
  return "Quennix Remote Access\nNolvet ID: " + FormatNolvetId(nolvetId) + "\nPIN: " + pin;
}

}  // namespace quennix
