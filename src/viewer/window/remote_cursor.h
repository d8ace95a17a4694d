#pragma once
// The host's pointer, shown two ways: as the local pointer's look over the remote-session window
// (a cursor made from the remote shape) and as the cursor the renderer draws into the picture when
// the local pointer is outside or the remote pointer moves by itself (remote-driven).
//
// Updates arrive on a viewer-session thread; the renderer is told there, and the shape goes to the
// UI thread by a posted call, where the cursor is made and cached. A new session starts with an
// empty cache, and updates posted by an earlier session are dropped, so a shape id of the last
// session never shows a stale shape.
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/wire/cursor_update_packet.h"
#include "viewer/window/remote_cursor_cache.h"
#include "viewer/window/remote_pointer_state.h"

namespace quennix {

class RemoteCursor {
 public:
  static constexpr uint64_t kLocalMoveQuietUs = 250000;
  static constexpr int32_t kEchoTolerance = 4;

  struct RendererHooks {
    std::function<void(const CursorUpdatePacket&, const std::vector<uint8_t>& shape)> setCursor;
    std::function<void(bool draw)> setCursorVisible;
  };

  // uiContext: the object whose thread (the UI thread) owns the cache; posted calls die with it.
  RemoteCursor(RemotePointerState& pointer, QObject* uiContext, std::function<uint64_t()> nowUs);

  void SetRendererHooks(RendererHooks hooks) { renderer_ = std::move(hooks); }
  // UI thread: called after the local look changed (the window sets its cursor from LocalCursor).
  std::function<void()> onRefresh;

  // Viewer-session thread. session names the session (attempt) the update belongs to: the first
  // update of another session finds an empty cache.
  void HandleCursorUpdate(const CursorUpdatePacket& packet, const std::vector<uint8_t>& shape,
                          uint64_t session = 0);
  // UI thread: the local pointer's look over the window (blank when the remote cursor is hidden,
  // the cached remote shape, else the arrow).
  QCursor LocalCursor() const;
  // UI thread: start of a new session (and end of one).
  void Reset();
  // Tells the renderer whether to draw the cursor into the picture.
  void UpdateRendererCursorMode();

  const RemoteCursorCache& Cache() const { return cache_; }

 private:
  void RemoteDrivenTest(const CursorUpdatePacket& packet);
  void ApplyOnUi(uint64_t generation, uint64_t session, const CursorUpdatePacket& packet,
                 const std::vector<uint8_t>& shape, bool visibilityChanged);

  RemotePointerState& pointer_;
  QObject* ui_;
  std::function<uint64_t()> now_;
  RendererHooks renderer_;
  std::atomic<uint64_t> generation_{0};
  RemoteCursorCache cache_;  // UI thread
  uint64_t cacheSession_ = 0;  // UI thread: the session the cached shapes came from
};

}  // namespace quennix
