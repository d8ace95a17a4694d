#pragma once
// Turns the viewer's input into synthetic input on this computer, and remembers which keys and
// buttons it pressed so that stopping the stream can release them and nothing stays stuck.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/wire/input_event.h"
#include "platform/input_record.h"

namespace quennix {

// The mouse flag of a button id (1 left, 2 right, 3 middle) and direction; 0 for other ids.
uint32_t MouseButtonFlags(uint8_t button, bool down);

class InputInjector {
 public:
  struct HeldKey {
    uint16_t virtualKey;  // 0 whenever the key went by scan code
    uint16_t scanCode;
    bool extended;
    auto operator<=>(const HeldKey&) const = default;
  };

  explicit InputInjector(SendInputFn send);

  // 0 means 1920 for the width and 1080 for the height.
  void Initialize(uint32_t width, uint32_t height);
  uint32_t InjectEvent(const InputEvent& event);
  // The events in order, handed to the platform in one send; returns the records inserted.
  uint32_t InjectEvents(std::span<const InputEvent> events);
  uint32_t MoveMouseAbsolute(int32_t x, int32_t y);
  void TypeText(std::u16string_view units);
  void ReleaseAllHeld();

  // 0..65535 across the bounds, clamped.
  int32_t NormalizeX(int32_t x) const;
  int32_t NormalizeY(int32_t y) const;
  std::vector<HeldKey> HeldKeys() const;
  std::vector<uint8_t> HeldButtons() const;

 private:
  // The record of one event (false for none), noting what it presses or releases.
  bool RecordFor(const InputEvent& event, uint64_t bounds, InputRecord& out);
  InputRecord KeyRecord(const InputEvent& event, bool down);
  uint32_t Send(std::span<const InputRecord> records);
  uint32_t Send(const InputRecord& record) { return Send(std::span<const InputRecord>(&record, 1)); }

  SendInputFn send_;
  // The platform connection is not thread-safe; events come from several library threads.
  // A leaf lock of its own, so the held-set lock is never held during a send.
  std::mutex sendLock_;
  std::atomic<uint64_t> bounds_;  // width << 32 | height, read and written as one
  mutable std::mutex lock_;       // guards the two held sets
  std::set<HeldKey> heldKeys_;
  std::set<uint8_t> heldButtons_;
};

}  // namespace quennix
