#pragma once
// What the remote-session window and the remote cursor share about the pointer. The window writes
// it on the UI thread; the cursor code reads it on a viewer-session thread.
#include <atomic>
#include <cstdint>

#include "viewer/window/pointer_history.h"

namespace quennix {

struct RemotePointerState {
  std::atomic<uint64_t> lastLocalMoveUs{0};     // last local move over the window
  std::atomic<bool> pointerInside{false};       // the local pointer is over the window
  std::atomic<bool> remoteCursorVisible{true};  // the host's last cursor update said visible
  std::atomic<bool> cursorRemoteDriven{false};  // the remote pointer moves without local input
  PointerHistory history;

  // The renderer draws the remote cursor into the picture when the local pointer is outside or the
  // remote pointer moves by itself.
  bool RendererDrawsCursor() const { return !pointerInside.load() || cursorRemoteDriven.load(); }
};

}  // namespace quennix
