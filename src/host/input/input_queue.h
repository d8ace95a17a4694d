#pragma once
// The viewer's input events on their way to the injector. The channel thread only queues them,
// so that a flood of input never holds up the messages behind it on "input" (Ping, feedback,
// key-frame requests); a thread of its own injects whatever has queued up as one batch, with one
// round trip to the display server per batch instead of one per event.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/wire/input_event.h"

namespace quennix {

class InputQueue {
 public:
  // Bounds the memory a flood can take; a full queue makes Push wait for the injection.
  static constexpr size_t kCapacity = 8192;
  using Inject = std::function<void(std::span<const InputEvent>)>;

  explicit InputQueue(Inject inject);
  ~InputQueue();  // events still queued are dropped
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  void Push(const InputEvent& event);
  // Returns once every event pushed before the call has been handed to the injector.
  void WaitIdle();

 private:
  void Run();

  Inject inject_;
  std::mutex mutex_;
  std::condition_variable wake_;     // events queued, or stop
  std::condition_variable drained_;  // a batch finished: room, or idle
  std::vector<InputEvent> queued_;
  bool injecting_ = false;
  bool stop_ = false;
  std::thread thread_;  // started by the first Push
};

}  // namespace quennix
