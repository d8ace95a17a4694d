#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace quennix {

// One key stroke of typed text: a UTF-16 unit when unicode, else a scan code (Enter, Tab).
struct TextKeystroke {
  bool unicode = false;
  uint16_t code = 0;
  bool operator==(const TextKeystroke&) const = default;
};

// CR, LF and CR LF become one Enter each, tab the Tab key; other control units are dropped;
// every other unit (surrogate halves included, in order) is typed as itself.
std::vector<TextKeystroke> BuildTextKeystrokes(std::u16string_view units);

}  // namespace quennix
