/*
 * Keeps the time at which each cell was first seen dirty, so that later passes do not restart its
 * wait.
 */
#include "host/cells/dirty_wait.h"

namespace quennix {

void DirtyWait::Update(const CellBitmap& dirty, uint64_t nowUs) {
  if (since_.size() != dirty.size()) since_.assign(dirty.size(), 0);
  // A stored 0 means not waiting, so time 0 is recorded as 1.
  const uint64_t stamp = nowUs == 0 ? 1 : nowUs;
  for (size_t i = 0; i < dirty.size(); ++i) {
    if (!dirty[i]) {
      since_[i] = 0;
    } else if (since_[i] == 0) {
      since_[i] = stamp;
    }
  }
}

}  // namespace quennix
