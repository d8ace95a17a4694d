#pragma once
// The network layer's one event thread: a GLib main context that owns every transport (ICE, DTLS,
// SCTP, WebSocket, HTTP). Calls from other threads are posted to it; callbacks to the rest of the
// system are made from it, one at a time, in order.
#include <cstdint>
#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace quennix::rtc {

class EventLoop {
 public:
  // The process-wide loop, started on first use and kept for the life of the process.
  static EventLoop& Instance();

  // Runs task on the event thread (soon, in posting order). Safe from any thread.
  void Post(std::function<void()> task);
  // Runs task on the event thread and waits for it; runs it inline when already there.
  void Invoke(const std::function<void()>& task);
  // Runs task after delayMs on the event thread; the returned id cancels it with CancelTimer.
  // A repeating timer runs until its task returns false or it is cancelled.
  uint32_t AddTimer(uint32_t delayMs, std::function<bool()> task);
  void CancelTimer(uint32_t id);

  bool IsCurrentThread() const;
  // For GLib-based libraries (libnice, libsoup) that attach sources to a context.
  GMainContext* Context() const;

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

 private:
  EventLoop();
  ~EventLoop();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quennix::rtc
