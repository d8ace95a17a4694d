#pragma once
// The two-process test's line protocol carries SDP and candidates as lowercase hex, so that each
// fits on one line whatever it holds. Shared by the test and its host peer process.
#include <string>

namespace quennix::test {

inline std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace quennix::test
