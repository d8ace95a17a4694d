#include "platform/data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace quennix {

namespace {

std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // A relative value counts as unset, so the path never depends on the working directory.
  if (value == nullptr || value[0] != '/') return "";
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DataFolderPath() {
  std::string base = AbsoluteEnv("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = AbsoluteEnv("HOME");
    if (home.empty()) return "";
    // A home of "/" is dropped to avoid a double slash, giving "/.local/share".
    base = (home == "/" ? "" : home) + "/.local/share";
  }
  return base + "/Quennix";
}

std::string SettingsFilePath() {
  const std::string folder = DataFolderPath();
  return folder.empty() ? "" : folder + "/settings.ini";
}

bool EnsureDataFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // Starts past the root slash and creates each prefix in turn: "/a/b" makes "/a", then "/a/b".
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST is also reported for a plain file, so the final path is checked to be a folder.
  return IsFolder(path);
}

}  // namespace quennix
