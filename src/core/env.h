#pragma once
// Configuration read from QUENNIX_* environment variables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quennix {

// A presence switch: on whenever the variable exists, whatever its value (even "0").
bool EnvSwitch(const char* name);

// The variable's value, or nothing when it is not set.
std::optional<std::string> EnvText(const char* name);

// The leading decimal digits of text, after an optional sign; no digits counts as 0. Saturates
// instead of overflowing.
int64_t ParseLeadingNumber(std::string_view text);

// The variable read as a leading number and clamped to [lo, hi]; fallback when it is not set.
int64_t EnvNumber(const char* name, int64_t fallback, int64_t lo, int64_t hi);

}  // namespace quennix
