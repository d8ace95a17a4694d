#pragma once
// An exclusive advisory lock on a small lock file, held until the object goes away (or the
// process ends, when the system drops it). Two holders never coexist, whether in two processes
// or in one.
#include <string>

namespace quennix {

class FileLock {
 public:
  enum class Result { kLocked, kHeldElsewhere, kFailed };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Creates the lock file (0600, never through a link) when missing and takes the lock without
  // waiting. On kFailed, whyNot says why.
  Result TryLock(const std::string& path, std::string* whyNot = nullptr);
  void Unlock();
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace quennix
