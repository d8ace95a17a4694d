#include "host/input/input_queue.h"

#include <pthread.h>

namespace quennix {

InputQueue::InputQueue(Inject inject, Type type) : inject_(std::move(inject)), type_(std::move(type)) {}

InputQueue::~InputQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  drained_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool InputQueue::WaitForRoom(std::unique_lock<std::mutex>& lock) {
  if (!thread_.joinable()) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "host-input");
      Run();
    });
  }
  drained_.wait(lock, [this] { return stop_ || queued_.size() < kCapacity; });
  return !stop_;
}

void InputQueue::Push(const InputEvent& event) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitForRoom(lock)) return;
  queued_.events.push_back(event);
  if (queued_.size() == 1) wake_.notify_one();
}

void InputQueue::PushText(std::u16string text) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitForRoom(lock)) return;
  queued_.texts.emplace_back(queued_.events.size(), std::move(text));
  if (queued_.size() == 1) wake_.notify_one();
}

void InputQueue::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait(lock, [this] { return stop_ || (queued_.empty() && !injecting_); });
}

void InputQueue::Deliver(const Pending& batch) {
  std::span<const InputEvent> events(batch.events);
  size_t done = 0;
  for (const auto& [first, text] : batch.texts) {
    if (first > done) inject_(events.subspan(done, first - done));
    done = first;
    type_(text);
  }
  if (events.size() > done) inject_(events.subspan(done));
}

void InputQueue::Run() {
  Pending batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    if (stop_) return;
    std::swap(batch, queued_);
    injecting_ = true;
    lock.unlock();
    drained_.notify_all();  // room again for a waiting Push
    Deliver(batch);
    batch.events.clear();
    batch.texts.clear();
    lock.lock();
    injecting_ = false;
    drained_.notify_all();
  }
}

}  // namespace quennix
