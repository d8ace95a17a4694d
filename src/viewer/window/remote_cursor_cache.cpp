/*
 * Turns the host's pointer shapes into local cursors and remembers which one is shown. Apply
 * builds a cursor for an id not cached yet through MakeCursor, trims the map, then switches the
 * current id; Current looks that id up again at each call.
 */
#include "viewer/window/remote_cursor_cache.h"

#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cstring>

namespace quennix {

std::optional<QCursor> RemoteCursorCache::MakeCursor(const CursorUpdatePacket& packet,
                                                     std::span<const uint8_t> shape) {
  const uint64_t w = packet.width, h = packet.height;
  // A 32 x 32 shape needs 4096 bytes; a shorter buffer gives no cursor, so the copy below cannot
  // read past its end.
  if (w == 0 || h == 0 || w > CursorUpdatePacket::kMaxShapeSide || h > CursorUpdatePacket::kMaxShapeSide ||
      shape.size() < w * h * 4) {
    return std::nullopt;
  }
  // BGRA bytes are ARGB32 words on this (little-endian) machine.
  QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
  if (image.isNull()) return std::nullopt;
  for (uint64_t row = 0; row < h; ++row) {
    std::memcpy(image.scanLine(static_cast<int>(row)), shape.data() + row * w * 4, w * 4);
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  if (pixmap.isNull()) return std::nullopt;
  // A hot spot of 40 in a shape 32 wide becomes 31.
  const int hx = std::clamp(packet.hotX, 0, static_cast<int>(w) - 1);
  const int hy = std::clamp(packet.hotY, 0, static_cast<int>(h) - 1);
  return QCursor(pixmap, hx, hy);
}

bool RemoteCursorCache::Apply(const CursorUpdatePacket& packet, std::span<const uint8_t> shape) {
  const uint32_t id = packet.shapeId;
  if (id == 0 || packet.width == 0 || packet.height == 0) return false;
  // Bytes for a cached id are ignored; its first cursor stays until evicted or cleared.
  if (!shape.empty() && !Contains(id)) {
    if (auto cursor = MakeCursor(packet, shape)) {
      cursors_.emplace(id, *cursor);
      Evict();
    }
  }
  if (id == currentId_ || !Contains(id)) return false;  // an uncached id keeps the shape shown now
  currentId_ = id;
  return true;
}

void RemoteCursorCache::Evict() {
  while (cursors_.size() > kCapacity) {
    auto victim = cursors_.begin();
    // The map is over capacity here, so a second entry exists to step to.
    if (victim->first == currentId_) ++victim;
    cursors_.erase(victim);
  }
}

void RemoteCursorCache::Clear() {
  cursors_.clear();
  // Apply refuses id 0, so Current gives null until the next shape.
  currentId_ = 0;
}

const QCursor* RemoteCursorCache::Current() const {
  auto it = cursors_.find(currentId_);
  return it == cursors_.end() ? nullptr : &it->second;
}

}  // namespace quennix
