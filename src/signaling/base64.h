#pragma once
// Standard Base64 (RFC 4648, with padding) for the protected lines of small text files.
#include <optional>
#include <string>
#include <string_view>

namespace quennix {

std::string Base64Encode(std::string_view bytes);

// Strict: only the standard alphabet, whole groups of four, padding only at the end.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace quennix
