/*
 * Joins the fixed labels with the grouped ID and the PIN converted to UTF-16.
 */
#include "app/ui/invitation_text.h"

#include "app/app_state.h"
#include "core/text.h"

namespace quennix {

std::u16string InvitationText(const std::string& nolvetId, const std::string& pin) {
  return u"Quennix Remote Access\nNolvet ID: " + FormatNolvetId(nolvetId) + u"\nPIN: " + Utf8ToWide(pin);
}

}  // namespace quennix
