#include "host/input/text_keystroke.h"

namespace quennix {

namespace {
constexpr uint16_t kEnterScanCode = 28;
constexpr uint16_t kTabScanCode = 15;
}  // namespace

std::vector<TextKeystroke> BuildTextKeystrokes(std::u16string_view units) {
  std::vector<TextKeystroke> out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u == u'\r') {
      out.push_back({false, kEnterScanCode});
      if (i + 1 < units.size() && units[i + 1] == u'\n') ++i;
    } else if (u == u'\n') {
      out.push_back({false, kEnterScanCode});
    } else if (u == u'\t') {
      out.push_back({false, kTabScanCode});
    } else if (u >= 32 && u != 127) {
      out.push_back({true, static_cast<uint16_t>(u)});
    }
  }
  return out;
}

}  // namespace quennix
