#pragma once
// "Details": the privacy page of the signaling server's web form, opened by the desktop's URL
// handler (never through a shell).
#include <string>

namespace quennix {

// False when the base URL gives no web form (nothing is opened then).
bool OpenPrivacyPage(const std::string& apiBaseUrl);

}  // namespace quennix
