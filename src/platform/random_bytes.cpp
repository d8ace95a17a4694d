/*
 * Loops because getrandom may return fewer bytes than asked or be interrupted by a signal; n = 0
 * succeeds without a call.
 */
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace quennix {

bool FillRandomBytes(void* buffer, size_t n) {
  auto* p = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(p + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace quennix
