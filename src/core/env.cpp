/*
 * Reads environment variables as a switch, a text or a clamped number.
 */
#include "core/env.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quennix {

// Being set is enough: an empty value or "0" also turns the switch on.
bool EnvSwitch(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> EnvText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int64_t ParseLeadingNumber(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tested before multiplying, so value saturates at the int64 maximum instead of overflowing.
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

int64_t EnvNumber(const char* name, int64_t fallback, int64_t lo, int64_t hi) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  // Text without leading digits parses as 0 and is then clamped: with lo 1 the result is 1, not
  // fallback.
  return std::clamp(ParseLeadingNumber(value), lo, hi);
}

}  // namespace quennix
