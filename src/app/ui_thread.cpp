/*
 * Carries messages from other threads to HandleUiMessage, and timer ticks to HandleMainTimer,
 * through one dispatcher object living on the thread that calls StartUiThread. A mutex serialises
 * posting with creating and removing the dispatcher; the timer functions read the pointer without
 * it and so belong on the UI thread alone. Before StartUiThread and after StopUiThread, posts
 * return false and timer calls do nothing.
 */
#include "app/ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <map>
#include <mutex>

namespace quennix {
namespace {

const QEvent::Type kMessageEventType = static_cast<QEvent::Type>(QEvent::User + 18);

// A posted event owns its message, so a message that is never delivered frees its payload too.
class MessageEvent : public QEvent {
 public:
  explicit MessageEvent(UiMessage message) : QEvent(kMessageEventType), message_(std::move(message)) {}
  UiMessage& message() { return message_; }

 private:
  UiMessage message_;
};

class UiDispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kMessageEventType) return QObject::event(e);
    HandleUiMessage(static_cast<MessageEvent*>(e)->message());
    return true;
  }

  QTimer* Timer(int id, bool create) {
    auto it = timers_.find(id);
    if (it != timers_.end()) return it->second;
    if (!create) return nullptr;
    auto* timer = new QTimer(this);
    // The timers are not single-shot, so the id is handed on at every period until the timer is
    // stopped.
    QObject::connect(timer, &QTimer::timeout, this, [id] { HandleMainTimer(id); });
    timers_[id] = timer;
    return timer;
  }

 private:
  std::map<int, QTimer*> timers_;  // children of the dispatcher
};

std::mutex g_dispatcherMutex;  // guards g_dispatcher against posts from other threads
UiDispatcher* g_dispatcher = nullptr;

}  // namespace

void StartUiThread() {
  std::lock_guard<std::mutex> lock(g_dispatcherMutex);
  if (!g_dispatcher) g_dispatcher = new UiDispatcher();
}

void StopUiThread() {
  UiDispatcher* dispatcher;
  {
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    dispatcher = g_dispatcher;
    g_dispatcher = nullptr;
  }
  // Deleted outside the lock: once the pointer is null, no post can reach the object.
  delete dispatcher;  // drops its pending events and stops its timers
}

bool PostUiMessage(UiMessage message) {
  // Held across the post, so the dispatcher cannot be deleted between the null check and
  // postEvent, which takes ownership of the event.
  std::lock_guard<std::mutex> lock(g_dispatcherMutex);
  if (!g_dispatcher) return false;
  QCoreApplication::postEvent(g_dispatcher, new MessageEvent(std::move(message)));
  return true;
}

void SendUiMessage(UiMessage message) { HandleUiMessage(message); }

void SetMainTimer(int timerId, int periodMs) {
  if (!g_dispatcher) return;
  g_dispatcher->Timer(timerId, true)->start(periodMs);
}

void KillMainTimer(int timerId) {
  if (!g_dispatcher) return;
  if (QTimer* timer = g_dispatcher->Timer(timerId, false)) timer->stop();
}

bool IsMainTimerArmed(int timerId) {
  if (!g_dispatcher) return false;
  QTimer* timer = g_dispatcher->Timer(timerId, false);
  return timer && timer->isActive();
}

}  // namespace quennix
