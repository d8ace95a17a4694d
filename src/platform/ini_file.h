#pragma once
// A small settings file of "[section]" lines and "key=value" lines, as profile-string files are:
// section and key names match without regard to ASCII case, values are trimmed of blanks, and
// lines this code does not understand are kept as they are. Writes go through a temporary file
// and a rename (the file readable by its owner only), one at a time in the process.
#include <optional>
#include <string>
#include <string_view>

namespace quennix {

// The value of key in section of the text; nothing when it is not there.
std::optional<std::string> FindIniValue(std::string_view text, std::string_view section, std::string_view key);

// The text with key in section set to value (the section is added at the end when missing); an
// empty value removes the key instead.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

// The value in the file at path, or "" when the file, the section or the key is missing. When the
// file is there but cannot be read whole (too large, a folder, a link, a read error), "" as well
// and whyNot, when given, says why; it is left empty otherwise.
std::string ReadIniValue(const std::string& path, std::string_view section, std::string_view key,
                         std::string* whyNot = nullptr);

// Sets (or, with an empty value, removes) the key in the file. False when it cannot be stored: the
// file cannot be read whole (it is then never replaced, so nothing in it is lost) or cannot be
// written; it keeps its old content, and whyNot, when given, says why.
bool WriteIniValue(const std::string& path, std::string_view section, std::string_view key, std::string_view value,
                   std::string* whyNot = nullptr);

}  // namespace quennix
