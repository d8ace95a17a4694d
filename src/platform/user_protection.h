#pragma once
// Data that only the same user on this computer can read back: AES-256-GCM under a random key of
// the user's, kept in "user.key" in the data folder (made on first use, readable by the user only).
#include <optional>
#include <string>
#include <string_view>

namespace quennix {

// The protected form of plain, or nothing when there is no data folder or no key can be made.
std::optional<std::string> ProtectForUser(std::string_view plain);

// The plain bytes, or nothing when data is not protected data of this user (wrong key, altered,
// truncated, or no key at all). Never makes a key.
std::optional<std::string> UnprotectForUser(std::string_view data);

}  // namespace quennix
