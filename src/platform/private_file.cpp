/*
 * Reads small files under a size limit and replaces them by way of a temporary file. Both writers
 * only differ in how they open that file; FinishPrivateFile then takes over the descriptor and
 * does the rest.
 */
#include "platform/private_file.h"

#include "core/fd_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quennix {

std::optional<std::string> ReadPrivateFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat check then
  // rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The limit is checked again because the file may grow after fstat. Exactly maxBytes is still
    // accepted.
    if (n < 0 || content.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

namespace {

// Writes, syncs and closes fd, then renames temp over path; removes temp on any failure.
bool FinishPrivateFile(int fd, const std::string& temp, const std::string& path, std::string_view content) {
  // The sync comes before the rename, so the name does not move to content that has yet to reach
  // the disk.
  const bool written = WriteAllToFd(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;  // the caller may report why
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

bool WritePrivateFile(const std::string& path, std::string_view content) {
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return false;
  return FinishPrivateFile(fd, temp, path, content);
}

bool WritePrivateFileVia(const std::string& path, const std::string& tempPath, std::string_view content) {
  const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only for a new file, so one left over from earlier gets 0600
  // here.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    return false;
  }
  return FinishPrivateFile(fd, tempPath, path, content);
}

}  // namespace quennix
