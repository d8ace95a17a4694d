#pragma once
// The permission bits of a file or folder (-1 when it is missing), for the tests that check that
// what the user's data folder holds is readable by the user only.
#include <sys/stat.h>

#include <string>

namespace quennix::test {

inline int ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

}  // namespace quennix::test
