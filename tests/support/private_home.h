#pragma once
// A home of the test process's own: HOME, the XDG folders and TMPDIR point into one new folder,
// removed with everything in it when the process ends, so that a test run never writes the user's
// own identity, settings (GLib's are kept in memory), caches or /tmp. Child processes a test starts inherit it.
#include <string>

namespace quennix::test {

class PrivateHome {
 public:
  // The folder is made below parent (which is created when missing).
  explicit PrivateHome(const std::string& parent);
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quennix::test
