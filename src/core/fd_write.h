#pragma once
// Writes every byte to a file descriptor, retrying short writes and interrupted calls.
#include <cstddef>

namespace quennix {

bool WriteAllToFd(int fd, const void* data, size_t size);

}  // namespace quennix
