#include "host/input/input_queue.h"

namespace quennix {

InputQueue::InputQueue(Inject inject) : inject_(std::move(inject)) {}

InputQueue::~InputQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  drained_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void InputQueue::Push(const InputEvent& event) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  drained_.wait(lock, [this] { return stop_ || queued_.size() < kCapacity; });
  if (stop_) return;
  queued_.push_back(event);
  if (queued_.size() == 1) wake_.notify_one();
}

void InputQueue::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait(lock, [this] { return stop_ || (queued_.empty() && !injecting_); });
}

void InputQueue::Run() {
  std::vector<InputEvent> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    if (stop_) return;
    batch.swap(queued_);
    injecting_ = true;
    lock.unlock();
    drained_.notify_all();  // room again for a waiting Push
    inject_(batch);
    batch.clear();
    lock.lock();
    injecting_ = false;
    drained_.notify_all();
  }
}

}  // namespace quennix
