#pragma once
// Local cursors made from the host's pointer shapes, keyed by shape id: at most 24, the smallest id
// evicted first unless it is the shape shown now. UI thread only (cursors are pixmaps).
#include <QCursor>

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "core/wire/cursor_update_packet.h"

namespace quennix {

class RemoteCursorCache {
 public:
  static constexpr size_t kCapacity = 24;

  // A cursor from a BGRA shape (rows packed), hot spot clamped into the shape; nothing when the
  // bytes are too few or the pixmap cannot be made.
  static std::optional<QCursor> MakeCursor(const CursorUpdatePacket& packet, std::span<const uint8_t> shape);

  // One update's effect on the cache: a new shape is added (with eviction), and a cached id becomes
  // the current shape. True when the current shape changed.
  bool Apply(const CursorUpdatePacket& packet, std::span<const uint8_t> shape);
  void Clear();

  const QCursor* Current() const;
  uint32_t CurrentId() const { return currentId_; }
  bool Contains(uint32_t id) const { return cursors_.count(id) != 0; }
  size_t Size() const { return cursors_.size(); }

 private:
  void Evict();
  std::map<uint32_t, QCursor> cursors_;
  uint32_t currentId_ = 0;
};

}  // namespace quennix
