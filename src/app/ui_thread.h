#pragma once
// The UI thread: Qt's event loop on the thread that started it. Messages are posted events handled
// in posting order; main-window timers are kept by id and fire until killed, like window timers.
#include <functional>

#include "app/ui_message.h"

namespace quennix {

// Makes the calling thread the UI thread (a Qt application object must exist on it).
void StartUiThread();
// No message is delivered and no timer fires after this; pending messages are dropped.
void StopUiThread();

// From any thread. False when no UI thread runs (the message is dropped).
bool PostUiMessage(UiMessage message);
// On the UI thread: handle a message at once (a handler passing its message on).
void SendUiMessage(UiMessage message);

// On the UI thread. Arming an armed timer restarts it with the new period.
void SetMainTimer(int timerId, int periodMs);
void KillMainTimer(int timerId);
bool IsMainTimerArmed(int timerId);

// The handlers (app_messages.cpp): one message, one timer tick.
void HandleUiMessage(UiMessage& message);
void HandleMainTimer(int timerId);

}  // namespace quennix
