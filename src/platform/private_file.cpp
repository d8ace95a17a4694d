/*
 * Reads and replaces small files through raw descriptors, so that the checks and the data concern
 * the same open file. Reading collects the first problem in a string and returns content only when
 * that string stays empty. Both writers fill a temporary file and share one finishing step that
 * syncs it and renames it into place; a file can also be moved aside under a name that is free.
 */
#include "platform/private_file.h"

#include "core/fd_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace quennix {

namespace {

std::string TooLarge(size_t maxBytes) {
  // A limit of 65536 reads "64 KiB", one of 1000 reads "1000 bytes".
  return maxBytes % 1024 == 0 ? "it holds more than " + std::to_string(maxBytes / 1024) + " KiB"
                              : "it holds more than " + std::to_string(maxBytes) + " bytes";
}

std::string WhyNotOpened(const std::string& path, int error) {
  struct stat st {};
  // lstat looks at the name itself, so a link is reported as a link and not as its target. The
  // open error came in by value, so this call cannot disturb it.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
  }
  return "it cannot be opened: " + std::system_category().message(error);
}

}  // namespace

std::optional<std::string> ReadPrivateFile(const std::string& path, size_t maxBytes, std::string* whyNot) {
  auto fail = [whyNot](std::string reason) -> std::optional<std::string> {
    if (whyNot != nullptr) *whyNot = std::move(reason);
    return std::nullopt;
  };
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check below then
  // turns the FIFO away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno == ENOENT ? "" : WhyNotOpened(path, errno));
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = "it cannot be read: " + std::system_category().message(errno);
  } else if (S_ISDIR(st.st_mode)) {
    problem = "it is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    problem = "it is not a regular file";
  } else if (static_cast<size_t>(st.st_size) > maxBytes) {
    problem = TooLarge(maxBytes);
  }
  std::string content;
  char buffer[4096];
  while (problem.empty()) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = "it cannot be read: " + std::system_category().message(errno);
    } else if (content.size() + static_cast<size_t>(n) > maxBytes) {
      problem = TooLarge(maxBytes);
    } else if (n == 0) {
      break;
    } else {
      content.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!problem.empty()) return fail(std::move(problem));
  if (whyNot != nullptr) whyNot->clear();
  return content;
}

std::string KeepAside(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path + ".unreadable-" + stamp;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    // The first try uses the bare stamp, the next ones end in "-2" to "-100", so several moves
    // within one second get different names.
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    // Never over a file kept aside before; a file system without RENAME_NOREPLACE checks first.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EINVAL) {
      struct stat st {};
      if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return ::rename(path.c_str(), name.c_str()) == 0 ? name : "";
      // The name is taken: treat it like a refused rename and try the next one.
      errno = EEXIST;
    }
    if (errno != EEXIST) return "";
  }
  errno = EEXIST;
  return "";
}

namespace {

// Writes, syncs and closes fd, then renames temp over path; removes temp on any failure.
bool FinishPrivateFile(int fd, const std::string& temp, const std::string& path, std::string_view content) {
  // The data must be on disk before the rename, or a crash could leave the new name on an empty or
  // partial file.
  const bool written = WriteAllToFd(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed write; the rename is reached only when
  // write, sync and close all succeeded.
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
  // mkostemp replaces the X's in place, so temp then holds the real name. Sitting beside path
  // keeps the rename within one folder.
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return false;
  return FinishPrivateFile(fd, temp, path, content);
}

bool WritePrivateFileVia(const std::string& path, const std::string& tempPath, std::string_view content) {
  const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only for a file it creates; a leftover file would keep its old
  // permissions without this.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    return false;
  }
  return FinishPrivateFile(fd, tempPath, path, content);
}

}  // namespace quennix
