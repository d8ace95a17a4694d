#include "rtc/impl/callback_queue.h"

#include <pthread.h>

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
  bool running = false;  // a task runs, on the queue's thread or on a caller's
  std::thread thread;
  std::thread::id threadId;
  std::thread::id inlineId;  // the caller running a task through RunOrPost, if any
};

CallbackQueue::CallbackQueue() : shared_(std::make_shared<Shared>()) {
  std::shared_ptr<Shared> shared = shared_;
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->thread = std::thread([shared] {
    pthread_setname_np(pthread_self(), "rtc-callbacks");
    std::deque<std::function<void()>> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->wake.wait(lock, [&] { return !shared->running && (shared->stopping || !shared->tasks.empty()); });
        if (shared->tasks.empty()) return;
        batch.swap(shared->tasks);
        shared->running = true;
      }
      for (auto& task : batch) task();
      batch.clear();
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->running = false;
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
  bool fromTask = IsCurrentThread();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    fromTask = fromTask || (shared_->running && shared_->inlineId == std::this_thread::get_id());
  }
  if (fromTask) {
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

void CallbackQueue::RunOrPost(std::function<void()> task) {
  std::shared_ptr<Shared> shared = shared_;  // the task may destroy this queue
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->running || !shared->tasks.empty()) {
      shared->tasks.push_back(std::move(task));
      shared->wake.notify_one();
      return;
    }
    shared->running = true;
    shared->inlineId = std::this_thread::get_id();
  }
  // Cleared however the task ends; the queue's thread is woken only when something waits for it.
  struct Done {
    Shared& shared;
    ~Done() {
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.running = false;
      if (shared.stopping || !shared.tasks.empty()) shared.wake.notify_one();
    }
  } done{*shared};
  task();
}

bool CallbackQueue::IsCurrentThread() const { return std::this_thread::get_id() == shared_->threadId; }

}  // namespace quennix::rtc::impl
