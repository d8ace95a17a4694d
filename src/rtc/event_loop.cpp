#include "rtc/event_loop.h"

#include <glib.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quennix::rtc {

struct EventLoop::Impl {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Written once before the constructor returns and not changed afterwards, so IsCurrentThread
  // reads it without a lock.
  std::thread::id threadId;
};

namespace {

struct TaskBox {
  std::function<void()> task;
};
struct TimerBox {
  std::function<bool()> task;
};

gboolean RunTask(gpointer data) {
  static_cast<TaskBox*>(data)->task();
  return G_SOURCE_REMOVE;
}
void FreeTask(gpointer data) { delete static_cast<TaskBox*>(data); }
gboolean RunTimer(gpointer data) { return static_cast<TimerBox*>(data)->task() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }
void FreeTimer(gpointer data) { delete static_cast<TimerBox*>(data); }

}  // namespace

EventLoop& EventLoop::Instance() {
  // Deliberately never destroyed: library threads may still post while the process exits.
  static EventLoop* instance = new EventLoop();
  return *instance;
}

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  impl_->thread = std::thread([this, &m, &cv, &started] {
    pthread_setname_np(pthread_self(), "rtc-event");  // told apart in per-thread figures
    g_main_context_push_thread_default(impl_->context);
    {
      // Notified under the lock: the constructor's m and cv die as soon as it sees started.
      std::lock_guard<std::mutex> lock(m);
      impl_->threadId = std::this_thread::get_id();
      started = true;
      cv.notify_one();
    }
    g_main_loop_run(impl_->loop);
    g_main_context_pop_thread_default(impl_->context);
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return started; });
  impl_->thread.detach();
}

EventLoop::~EventLoop() = default;

void EventLoop::Post(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where steady network traffic could hold tasks back. At
  // the default priority they take turns with I/O and timers.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunTask, new TaskBox{std::move(task)}, FreeTask);
  g_source_attach(source, impl_->context);
  // The context holds its own reference after the attach, so the source lives until it is removed.
  g_source_unref(source);
}

void EventLoop::Invoke(const std::function<void()>& task) {
  // Waiting here for a task queued on this same thread would never end, so it runs directly.
  if (IsCurrentThread()) {
    task();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // Capturing by reference works because this frame stays until done is set. Notifying under the
  // lock keeps the waiter from leaving, and destroying both objects, too early.
  Post([&] {
    task();
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
}

uint32_t EventLoop::AddTimer(uint32_t delayMs, std::function<bool()> task) {
  GSource* source = g_timeout_source_new(delayMs);
  g_source_set_callback(source, RunTimer, new TimerBox{std::move(task)}, FreeTimer);
  const uint32_t id = g_source_attach(source, impl_->context);
  g_source_unref(source);
  return id;
}

void EventLoop::CancelTimer(uint32_t id) {
  // GLib source ids are greater than zero, so 0 can stand for "no timer" and callers may cancel
  // without checking.
  if (id == 0) return;
  // Looked up on the event thread, where the source cannot be freed under our feet.
  auto cancel = [context = impl_->context, id] {
    GSource* source = g_main_context_find_source_by_id(context, id);
    if (source != nullptr) g_source_destroy(source);
  };
  if (IsCurrentThread()) {
    cancel();
  } else {
    // From another thread the cancel is only queued: the timer's task may still run after
    // CancelTimer has returned.
    Post(cancel);
  }
}

bool EventLoop::IsCurrentThread() const { return std::this_thread::get_id() == impl_->threadId; }

GMainContext* EventLoop::Context() const { return impl_->context; }

}  // namespace quennix::rtc
