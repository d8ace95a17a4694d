#pragma once
// Points XDG_DATA_HOME at a fresh temporary folder for the life of the object.
#include <cstdlib>
#include <optional>
#include <string>

#include "support/net_helpers.h"

namespace quennix::test {

class TempDataHome {
 public:
  TempDataHome() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~TempDataHome() {
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  std::string Folder() const { return dir_.path() + "/Quennix"; }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

}  // namespace quennix::test
