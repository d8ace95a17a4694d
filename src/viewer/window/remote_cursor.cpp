/*
 * Passes each remote cursor update to the renderer at once, on the calling thread, and queues
 * shape and visibility changes to the UI thread, where the cursor cache is updated and a refresh
 * requested. The shared pointer state decides both which cursor the window shows and whether the
 * renderer draws one. Reset starts a new generation, which makes updates still queued from before
 * it void.
 */
#include "viewer/window/remote_cursor.h"

#include <QMetaObject>

namespace quennix {

RemoteCursor::RemoteCursor(RemotePointerState& pointer, QObject* uiContext, std::function<uint64_t()> nowUs)
    : pointer_(pointer), ui_(uiContext), now_(std::move(nowUs)) {}

void RemoteCursor::HandleCursorUpdate(const CursorUpdatePacket& packet, const std::vector<uint8_t>& shape,
                                      uint64_t session) {
  const uint64_t generation = generation_.load();
  if (renderer_.setCursor) renderer_.setCursor(packet, shape);
  const bool visible = packet.visible != 0;
  const bool changed = pointer_.remoteCursorVisible.exchange(visible) != visible;
  RemoteDrivenTest(packet);
  const bool shapeRelevant = packet.shapeId != 0 && packet.width != 0 && packet.height != 0;
  // A pure move with unchanged visibility stops here, so frequent position updates do not fill the
  // UI queue.
  if (!changed && !shapeRelevant) return;
  std::vector<uint8_t> copy = shapeRelevant ? shape : std::vector<uint8_t>{};
  QMetaObject::invokeMethod(
      ui_, [this, generation, session, packet, copy = std::move(copy), changed] {
        ApplyOnUi(generation, session, packet, copy, changed);
      },
      Qt::QueuedConnection);
}

void RemoteCursor::RemoteDrivenTest(const CursorUpdatePacket& packet) {
  if (packet.visible == 0 || now_() - pointer_.lastLocalMoveUs.load() <= kLocalMoveQuietUs) return;
  // The position compared is the hot spot: x 100 with hotX 5 gives 105. The sum is made in 64 bits
  // so it cannot overflow.
  const int64_t hotX = int64_t{packet.x} + packet.hotX, hotY = int64_t{packet.y} + packet.hotY;
  const bool driven = !pointer_.history.AnyNear(static_cast<int32_t>(hotX), static_cast<int32_t>(hotY),
                                                kEchoTolerance);
  if (pointer_.cursorRemoteDriven.exchange(driven) != driven) UpdateRendererCursorMode();
}

void RemoteCursor::ApplyOnUi(uint64_t generation, uint64_t session, const CursorUpdatePacket& packet,
                             const std::vector<uint8_t>& shape, bool visibilityChanged) {
  if (generation != generation_.load()) return;  // posted by a session that has ended
  bool shapeChanged = false;
  // Shapes cached for another session must not be reused; dropping a current one counts as a
  // change even if this packet brings none.
  if (session != cacheSession_) {
    shapeChanged = cache_.Current() != nullptr;
    cache_.Clear();
    cacheSession_ = session;
  }
  // Apply stands first because || would otherwise skip it when shapeChanged is already true.
  shapeChanged = cache_.Apply(packet, shape) || shapeChanged;
  if ((visibilityChanged || shapeChanged) && onRefresh) onRefresh();
}

QCursor RemoteCursor::LocalCursor() const {
  if (!pointer_.remoteCursorVisible.load()) return QCursor(Qt::BlankCursor);
  if (const QCursor* cursor = cache_.Current()) return *cursor;
  return QCursor(Qt::ArrowCursor);
}

void RemoteCursor::Reset() {
  ++generation_;
  cache_.Clear();
  pointer_.remoteCursorVisible = true;
  pointer_.cursorRemoteDriven = false;
  UpdateRendererCursorMode();
  if (onRefresh) onRefresh();
}

void RemoteCursor::UpdateRendererCursorMode() {
  if (renderer_.setCursorVisible) renderer_.setCursorVisible(pointer_.RendererDrawsCursor());
}

}  // namespace quennix
