#pragma once
// The viewer's input on its way to the injector: events, pointer moves and typed text. The channel
// thread only queues them, so that neither a flood of input nor the keystrokes of a long text hold
// up the messages behind them on "input" (Ping, feedback, key-frame requests); a thread of its own
// injects whatever has queued up, in arrival order, the events between two texts as one batch with
// one round trip to the display server per batch instead of one per event.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/wire/input_event.h"

namespace quennix {

class InputQueue {
 public:
  // Bounds the memory a flood can take (a text counts as one entry, of at most 512 units from a
  // message); a full queue makes Push wait for the injection.
  static constexpr size_t kCapacity = 8192;
  using Inject = std::function<void(std::span<const InputEvent>)>;
  using Type = std::function<void(std::u16string_view)>;

  InputQueue(Inject inject, Type type);
  ~InputQueue();  // input still queued is dropped
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  void Push(const InputEvent& event);
  // Typed after every event pushed before it, and before every one pushed after.
  void PushText(std::u16string text);
  // Returns once everything pushed before the call has been handed to the injector.
  void WaitIdle();

 private:
  struct Pending {
    std::vector<InputEvent> events;
    // Each text goes after the first `first` events of the batch.
    std::vector<std::pair<size_t, std::u16string>> texts;
    size_t size() const { return events.size() + texts.size(); }
    bool empty() const { return events.empty() && texts.empty(); }
  };
  // Called with the lock held; returns false when the queue is stopping.
  bool WaitForRoom(std::unique_lock<std::mutex>& lock);
  void Run();
  void Deliver(const Pending& batch);

  Inject inject_;
  Type type_;
  std::mutex mutex_;
  std::condition_variable wake_;     // input queued, or stop
  std::condition_variable drained_;  // a batch finished: room, or idle
  Pending queued_;
  bool injecting_ = false;
  bool stop_ = false;
  std::thread thread_;  // started by the first Push
};

}  // namespace quennix
