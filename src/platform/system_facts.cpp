/*
 * Gathers system facts through uname, sysconf, sysinfo and sysfs, reading afresh on each call.
 * Failures end in an empty or zero result, not an exception of their own. RunningKernelVersion
 * leaves the text to ParseKernelRelease, which walks it with ReadNumber and one shared position.
 */
#include "platform/system_facts.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace quennix {

namespace {

// Reads the digits at text[pos...]; -1 when there are none.
int ReadNumber(const std::string& text, size_t& pos) {
  const size_t start = pos;
  long value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Growth stops at seven digits, at most 9999999, so the value fits an int; further digits are
    // still skipped.
    if (value < 1000000) value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos == start ? -1 : static_cast<int>(value);
}

}  // namespace

std::optional<KernelVersion> ParseKernelRelease(const std::string& release) {
  size_t pos = 0;
  KernelVersion v;
  v.major = ReadNumber(release, pos);
  if (v.major < 0 || pos >= release.size() || release[pos] != '.') return std::nullopt;
  ++pos;
  v.minor = ReadNumber(release, pos);
  if (v.minor < 0) return std::nullopt;
  if (pos < release.size() && release[pos] == '.') {
    ++pos;
    // "6.1.0-18-amd64" gives 6, 1, 0. A missing patch number counts as 0, since ReadNumber's -1 is
    // raised to it.
    v.patch = std::max(0, ReadNumber(release, pos));
  }
  return v;
}

std::optional<KernelVersion> RunningKernelVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return std::nullopt;
  return ParseKernelRelease(name.release);
}

int HardwareThreadCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(std::min<long>(n, 1 << 20)) : 0;
}

uint64_t TotalMemoryBytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // Totalram counts units of mem_unit bytes; widening first keeps the product from overflowing a
  // 32-bit long.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

uint32_t GraphicsVendorId(const std::string& drmRoot) {
  std::error_code error;
  std::vector<std::string> cards;
  for (std::filesystem::directory_iterator it(drmRoot, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // "card0", not the connectors "card0-HDMI-A-1" or the render nodes.
    if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.push_back(it->path().string());
  }
  // Directory order is not fixed, so sorting makes the choice repeatable. It goes by text: card10
  // comes before card2.
  std::sort(cards.begin(), cards.end());
  for (const std::string& card : cards) {
    std::ifstream file(card + "/device/vendor");
    std::string text;
    if (!(file >> text)) continue;
    char* end = nullptr;
    const unsigned long id = std::strtoul(text.c_str(), &end, 16);
    // The whole word must be a nonzero hexadecimal number of 32 bits, such as 0x8086; otherwise
    // the next card is tried.
    if (end != text.c_str() && *end == '\0' && id != 0 && id <= 0xFFFFFFFFul) return static_cast<uint32_t>(id);
  }
  return 0;
}

}  // namespace quennix
