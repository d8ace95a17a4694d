#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quennix {

FileLock::~FileLock() { Unlock(); }

FileLock::Result FileLock::TryLock(const std::string& path, std::string* whyNot) {
  Unlock();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (whyNot != nullptr) *whyNot = std::system_category().message(errno);
    return Result::kFailed;
  }
  // flock belongs to the open file: a second open of the same file, even in this process, waits
  // its turn.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Result::kHeldElsewhere;
    if (whyNot != nullptr) *whyNot = std::system_category().message(error);
    return Result::kFailed;
  }
  fd_ = fd;
  return Result::kLocked;
}

void FileLock::Unlock() {
  if (fd_ < 0) return;
  ::close(fd_);  // drops the lock
  fd_ = -1;
}

}  // namespace quennix
