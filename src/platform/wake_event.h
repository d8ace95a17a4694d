#pragma once
// A wake-up another thread can give to a thread that sleeps in poll(): an eventfd that is readable
// once Notify has been called, until Drain. Notify is safe from any thread and never blocks.
namespace quennix {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  int fd() const { return fd_; }  // -1 when the system gave none (then nothing wakes early)
  void Notify();
  // True when there was a wake-up to take.
  bool Drain();

 private:
  int fd_ = -1;
};

}  // namespace quennix
