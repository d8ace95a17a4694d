#pragma once
// Result codes in log lines: lower-case hexadecimal, without the "0x" the line puts before it.
#include <cstdint>
#include <cstdio>
#include <string>

namespace quennix {

inline std::string HexCode(uint32_t code) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", code);
  return text;
}

}  // namespace quennix
