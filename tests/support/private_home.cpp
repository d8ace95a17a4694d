#include "support/private_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quennix::test {

PrivateHome::PrivateHome(const std::string& parent) {
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  std::string pattern = parent + "/home-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  path_ = pattern;
  const struct {
    const char* variable;
    const char* folder;
  } kFolders[] = {{"HOME", "/home"},
                  {"XDG_CONFIG_HOME", "/home/.config"},
                  {"XDG_DATA_HOME", "/home/.local/share"},
                  {"XDG_STATE_HOME", "/home/.local/state"},
                  {"XDG_CACHE_HOME", "/home/.cache"},
                  {"XDG_RUNTIME_DIR", "/runtime"},
                  // beside the home, not in it: a temporary path reads as such, not as "~/..."
                  {"TMPDIR", "/tmp"}};
  for (const auto& [variable, folder] : kFolders) {
    const std::string path = path_ + folder;
    std::filesystem::create_directories(path, ec);
    ::chmod(path.c_str(), 0700);
    ::setenv(variable, path.c_str(), 1);
  }
  // GLib's settings would otherwise go to dconf, whose writer can still be saving after the
  // folder is gone; no test reads the desktop's settings.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

PrivateHome::~PrivateHome() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace quennix::test
