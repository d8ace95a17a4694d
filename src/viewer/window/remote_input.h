#pragma once
// The remote-session window's input bookkeeping: pointer moves coalesced to one per 8 ms with a
// repeat of the final position 60 ms after a movement stops, buttons and wheel carrying their own
// position, keys held until their key-up, and everything held released when the window loses the
// focus so that nothing stays pressed on the host. Runs on the UI thread; the window feeds it
// events already mapped to remote pixels and runs its two timers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "core/wire/input_event.h"
#include "viewer/window/client_to_remote.h"
#include "viewer/window/held_key.h"
#include "viewer/window/remote_pointer_state.h"

namespace quennix {

// The current viewer session's sends, looked up for each event.
struct RemoteInputChannel {
  std::function<bool()> sessionExists;
  std::function<bool(const InputEvent&)> sendInput;           // "input"
  std::function<bool(int32_t x, int32_t y)> sendPointerMove;  // "pointer"; false when not open
};

class RemoteInput {
 public:
  enum Timer { kMoveFlush = 5, kPointerResend = 6 };
  static constexpr uint64_t kMoveIntervalUs = 8000;
  static constexpr int kMoveFlushMs = 8;
  static constexpr int kPointerResendMs = 60;

  struct Timers {
    std::function<void(Timer, int ms)> start;  // (re)starts a single-shot timer
    std::function<void(Timer)> kill;
  };

  // releasedCount: where the keys and buttons released on focus loss are counted (the process's
  // count, which the viewer's session report reads); null counts them here alone.
  RemoteInput(RemoteInputChannel channel, Timers timers, RemotePointerState& pointer,
              std::function<uint64_t()> nowUs, std::atomic<uint64_t>* releasedCount = nullptr);

  // A local move over the window (after mapping).
  void OnPointerMove(RemotePoint p);
  void OnTimer(Timer timer);
  // kind ButtonDown or ButtonUp; button 1 left, 2 right, 3 middle.
  void OnButton(InputEventType kind, uint8_t button, RemotePoint p);
  void OnWheel(RemotePoint p, int16_t delta);
  void OnKeyDown(const HeldKey& key);
  void OnKeyUp(int keyId);
  // Focus loss (and the end of a session): key-ups in key-id order, then button-ups.
  void ReleaseHeldInput();

  uint32_t HeldButtons() const { return heldButtons_; }
  size_t HeldKeyCount() const { return heldKeys_.size(); }
  // Keys and buttons released on focus loss since start (the session report takes differences).
  uint64_t HeldInputsReleased() const { return releasedCount_->load(); }
  // Called when the renderer's cursor mode may have changed (a local move ends remote-driven mode).
  std::function<void()> onCursorModeChanged;

 private:
  void SendMouseMove(RemotePoint p);
  void SendKeyEvent(const HeldKey& key, bool down);
  bool Session() const { return channel_.sessionExists && channel_.sessionExists(); }
  void Send(const InputEvent& event);

  RemoteInputChannel channel_;
  Timers timers_;
  RemotePointerState& pointer_;
  std::function<uint64_t()> now_;

  std::map<int, HeldKey> heldKeys_;
  uint32_t heldButtons_ = 0;  // bit 1 left, bit 2 right, bit 3 middle
  RemotePoint lastButtonPos_;
  RemotePoint pendingMove_;
  bool movePending_ = false;
  uint64_t lastMoveSentUs_ = 0;
  RemotePoint lastMoveSent_;
  std::atomic<uint64_t> ownReleasedCount_{0};
  std::atomic<uint64_t>* releasedCount_;
};

}  // namespace quennix
