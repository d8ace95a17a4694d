#pragma once
// UTF-8 is the encoding of all text inside the system; UTF-16 appears only at the edges.
#include <cstdint>
#include <string>
#include <string_view>

namespace quennix {

// Zero-terminated UTF-16 to UTF-8; null or empty gives "". Unpaired surrogates become U+FFFD.
std::string WideToUtf8(const char16_t* text);

// Every byte of the string (embedded zeros included) to UTF-16; malformed sequences become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);

// A result code as log lines show it: lower-case hexadecimal, without the "0x" the line puts
// before it.
std::string HexCode(uint32_t code);

// Appends the UTF-8 form of one code point (surrogates and values above U+10FFFF become U+FFFD).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace quennix
