#include "viewer/window/remote_input.h"

#include <bit>

namespace quennix {

RemoteInput::RemoteInput(RemoteInputChannel channel, Timers timers, RemotePointerState& pointer,
                         std::function<uint64_t()> nowUs, std::atomic<uint64_t>* releasedCount)
    : channel_(std::move(channel)),
      timers_(std::move(timers)),
      pointer_(pointer),
      now_(std::move(nowUs)),
      releasedCount_(releasedCount != nullptr ? releasedCount : &ownReleasedCount_) {}

void RemoteInput::Send(const InputEvent& event) {
  if (channel_.sendInput) channel_.sendInput(event);
}

void RemoteInput::OnPointerMove(RemotePoint p) {
  if (!Session()) return;
  const uint64_t now = now_();
  pointer_.lastLocalMoveUs = now;
  if (pointer_.cursorRemoteDriven.exchange(false) && onCursorModeChanged) onCursorModeChanged();
  pendingMove_ = p;
  // Say a move was sent at 100000 us and others come at 103000 and 105000: the first of these
  // starts the 8 ms timer, the second only replaces pendingMove_, and at about 111000 the newest
  // point is sent. Restarting the timer on each move would put the send off while the pointer
  // keeps moving.
  if (now - lastMoveSentUs_ < kMoveIntervalUs) {
    if (!movePending_) timers_.start(kMoveFlush, kMoveFlushMs);
    movePending_ = true;
    return;
  }
  timers_.kill(kMoveFlush);
  SendMouseMove(p);
}

void RemoteInput::OnTimer(Timer timer) {
  timers_.kill(timer);
  if (timer == kMoveFlush) {
    if (movePending_) SendMouseMove(pendingMove_);
  } else if (Session() && channel_.sendPointerMove) {
    // "pointer" is unordered and never resends: repeat the final position once, no fall-back.
    channel_.sendPointerMove(lastMoveSent_.x, lastMoveSent_.y);
  }
}

void RemoteInput::SendMouseMove(RemotePoint p) {
  if (!Session()) return;
  const uint64_t now = now_();
  movePending_ = false;
  lastMoveSentUs_ = now;
  lastMoveSent_ = p;
  pointer_.history.Record(now, p.x, p.y);
  // When the pointer channel is not open, the move goes as an ordinary input event instead.
  if (!channel_.sendPointerMove || !channel_.sendPointerMove(p.x, p.y)) {
    InputEvent move;
    move.kind = InputEventType::Move;
    move.x = p.x;
    move.y = p.y;
    Send(move);
  }
  // Each send starts this wait again, so the repeat comes only after the last one.
  timers_.start(kPointerResend, kPointerResendMs);
}

void RemoteInput::OnButton(InputEventType kind, uint8_t button, RemotePoint p) {
  if (!Session() || button < 1 || button > 3) return;
  const uint32_t mask = 1u << button;
  const bool down = kind == InputEventType::ButtonDown;
  if (!down && (heldButtons_ & mask) == 0) return;  // an up whose down was never sent
  // A late flush would put the pointer back to an older place after the click.
  timers_.kill(kMoveFlush);
  movePending_ = false;  // the button event carries the position
  pointer_.history.Record(now_(), p.x, p.y);
  lastButtonPos_ = p;
  if (down) {
    heldButtons_ |= mask;
  } else {
    heldButtons_ &= ~mask;
  }
  InputEvent event;
  event.kind = kind;
  event.button = button;
  event.x = p.x;
  event.y = p.y;
  Send(event);
}

void RemoteInput::OnWheel(RemotePoint p, int16_t delta) {
  if (!Session()) return;
  InputEvent event;
  event.kind = InputEventType::Wheel;
  event.x = p.x;
  event.y = p.y;
  event.wheel = delta;
  Send(event);
}

void RemoteInput::OnKeyDown(const HeldKey& key) {
  heldKeys_[KeyId(key)] = key;  // recorded even without a session: released at the next focus loss
  SendKeyEvent(key, true);
}

void RemoteInput::OnKeyUp(int keyId) {
  auto it = heldKeys_.find(keyId);
  if (it == heldKeys_.end()) return;  // chord letters, keys pressed before the window had the focus
  SendKeyEvent(it->second, false);
  heldKeys_.erase(it);
}

void RemoteInput::SendKeyEvent(const HeldKey& key, bool down) {
  if (!Session()) return;
  InputEvent event;
  event.kind = down ? InputEventType::KeyDown : InputEventType::KeyUp;
  event.virtualKey = key.virtualKey;
  event.scanCode = key.scanCode;
  event.flags = key.extended ? InputEvent::kExtendedKey : 0;
  Send(event);
}

void RemoteInput::ReleaseHeldInput() {
  *releasedCount_ += heldKeys_.size() + std::popcount(heldButtons_ & 0xEu);
  if (Session()) {
    for (const auto& [id, key] : heldKeys_) SendKeyEvent(key, false);
    for (uint8_t button = 1; button <= 3; ++button) {
      if ((heldButtons_ & (1u << button)) == 0) continue;
      InputEvent up;
      up.kind = InputEventType::ButtonUp;
      up.button = button;
      up.x = lastButtonPos_.x;
      up.y = lastButtonPos_.y;
      Send(up);
    }
  }
  heldKeys_.clear();
  heldButtons_ = 0;
}

}  // namespace quennix
