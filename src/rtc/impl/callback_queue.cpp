#include "rtc/impl/callback_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quennix::rtc::impl {

struct CallbackQueue::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread thread;
  std::thread::id threadId;
};

CallbackQueue::CallbackQueue() : shared_(std::make_shared<Shared>()) {
  std::shared_ptr<Shared> shared = shared_;
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->thread = std::thread([shared] {
    std::deque<std::function<void()>> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
        if (shared->tasks.empty()) return;
        batch.swap(shared->tasks);
      }
      for (auto& task : batch) task();
      batch.clear();
    }
  });
  shared->threadId = shared->thread.get_id();
}

CallbackQueue::~CallbackQueue() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_one();
  if (IsCurrentThread()) {
    shared_->thread.detach();  // the last task dropped its own connection: the thread ends by itself
  } else {
    shared_->thread.join();
  }
}

void CallbackQueue::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->tasks.push_back(std::move(task));
  }
  shared_->wake.notify_one();
}

bool CallbackQueue::IsCurrentThread() const { return std::this_thread::get_id() == shared_->threadId; }

}  // namespace quennix::rtc::impl
