#pragma once
// The thread on which one peer connection's callbacks run: in posting order, one at a time, with
// no lock of the layer held, so a handler may send, close, or join another thread.
#include <functional>
#include <memory>

namespace quennix::rtc::impl {

class CallbackQueue {
 public:
  CallbackQueue();
  // Runs what is queued, then ends the thread (detached when destroyed on that thread).
  ~CallbackQueue();
  CallbackQueue(const CallbackQueue&) = delete;
  CallbackQueue& operator=(const CallbackQueue&) = delete;

  void Post(std::function<void()> task);
  // Runs task on the calling thread, at once, when nothing is queued or running (no thread hop);
  // otherwise queues it behind the rest. Callbacks stay one at a time and in order either way.
  void RunOrPost(std::function<void()> task);
  bool IsCurrentThread() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quennix::rtc::impl
