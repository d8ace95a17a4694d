#include "platform/ini_file.h"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/private_file.h"

namespace quennix {

namespace {

constexpr size_t kMaxIniBytes = 64 * 1024;

// One mutex serves all paths. As a function-local static it is made on first use, so static
// initialisers elsewhere can call in too.
std::mutex& IniMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The views point into text, which must outlive them. A final newline adds no empty line: "a\nb\n"
// gives two lines.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The section a "[name]" line opens, or nothing for any other line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return Trim(line.substr(1, line.size() - 2));
}

// True when the line is "key=..." for this key; value receives the trimmed text after "=".
bool KeyLine(std::string_view line, std::string_view key, std::string_view* value) {
  // The first "=" splits the line, so a value may hold more of them: "a = b=c" gives "b=c".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || !SameName(Trim(line.substr(0, eq)), key)) return false;
  if (value != nullptr) *value = Trim(line.substr(eq + 1));
  return true;
}

}  // namespace

std::optional<std::string> FindIniValue(std::string_view text, std::string_view section, std::string_view key) {
  bool inSection = false;
  for (std::string_view line : Lines(text)) {
    if (auto name = SectionOf(line)) {
      inSection = SameName(*name, section);
      continue;
    }
    std::string_view value;
    if (inSection && KeyLine(line, key, &value)) return std::string(value);
  }
  return std::nullopt;
}

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  const std::string entry = std::string(key) + "=" + std::string(value);
  std::string out;
  bool inSection = false, sectionSeen = false, done = false;
  // Runs when a section ends, at the next header or at the end of the text, so a key not found in
  // its section is added as that section's last line. Setting done stops a repeated section from
  // getting it again.
  auto addEntryHere = [&] {
    if (!done && inSection && !value.empty()) out += entry + "\n";
    done = done || inSection;
  };
  for (std::string_view line : Lines(text)) {
    if (auto name = SectionOf(line)) {
      addEntryHere();
      inSection = SameName(*name, section);
      sectionSeen = sectionSeen || inSection;
    } else if (inSection && KeyLine(line, key, nullptr)) {
      // The first match is replaced in place; later duplicates are dropped, as is the first when
      // value is empty.
      if (!done && !value.empty()) out += entry + "\n";
      done = true;
      continue;
    }
    out.append(line);
    out += '\n';
  }
  addEntryHere();
  if (!sectionSeen && !value.empty()) out += "[" + std::string(section) + "]\n" + entry + "\n";
  return out;
}

std::string ReadIniValue(const std::string& path, std::string_view section, std::string_view key,
                         std::string* whyNot) {
  std::lock_guard<std::mutex> lock(IniMutex());
  const std::optional<std::string> text = ReadPrivateFile(path, kMaxIniBytes, whyNot);
  if (!text) return "";
  return FindIniValue(*text, section, key).value_or("");
}

bool WriteIniValue(const std::string& path, std::string_view section, std::string_view key, std::string_view value,
                   std::string* whyNot) {
  std::lock_guard<std::mutex> lock(IniMutex());
  std::string unreadable;
  const std::optional<std::string> old = ReadPrivateFile(path, kMaxIniBytes, &unreadable);
  if (!old && !unreadable.empty()) {
    if (whyNot != nullptr) *whyNot = "the file cannot be read whole (" + unreadable + ") and is kept as it is";
    return false;
  }
  errno = 0;
  if (!WritePrivateFile(path, SetIniValue(old.value_or(""), section, key, value))) {
    if (whyNot != nullptr) *whyNot = errno != 0 ? std::system_category().message(errno) : "the file was not written";
    return false;
  }
  return true;
}

}  // namespace quennix
