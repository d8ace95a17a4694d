#pragma once
// A message from any thread to the UI thread. It owns its payload from the moment it is posted;
// the handler reads it and it goes with the message. A payload that is absent stands for the
// "null payload" of a failed allocation: handlers then go on without the text.
#include <cstdint>
#include <optional>
#include <string>

namespace quennix {

enum AppMessageId : int {
  WM_APP_HOST_CONNECTED = 0x8001,
  WM_APP_HOST_REGISTERED = 0x8002,
  WM_APP_HOST_REQUEST = 0x8003,
  WM_APP_HOST_PEER_LEFT = 0x8004,
  WM_APP_HOST_STATE = 0x8005,
  WM_APP_TRAY = 0x8006,
  WM_APP_HOST_SIGNALING_ERROR = 0x8007,
  WM_APP_HOST_SIGNALING_LOST = 0x8008,
  WM_APP_HOST_SESSION_FAILED = 0x8009,
  WM_APP_VIEWER_STATUS = 0x800A,
  WM_APP_VIEWER_VIDEO_READY = 0x800B,
  WM_APP_VIEWER_ENDED = 0x800C,
  WM_APP_VIEWER_DECLINED = 0x800D,
  WM_APP_VIEWER_FAILED = 0x800E,
  WM_APP_VIEWER_DISCONNECT = 0x800F,
  WM_APP_REFRESH_CURSOR = 0x8010,
  WM_APP_VIEWER_NEXT_SERVER = 0x8011,
  WM_APP_HOST_SERVER_CHOSEN = 0x8012,
  WM_APP_VIEWER_WAITING = 0x8013,  // the host asks its user: status text, and the wait is bounded
};

// Main-window timers; 4, 5 and 6 belong to the remote-session window.
enum MainTimerId : int {
  TIMER_HOST_RETRY = 1,
  TIMER_COPY_FEEDBACK = 2,
  TIMER_APPROVAL_COUNTDOWN = 3,
  TIMER_NOTICE_HIDE = 7,
  TIMER_DISCONNECT_AFTER = 8,
  TIMER_APPROVAL_WAIT = 9,  // the viewer gives up on an answer that does not come
};

struct HostRegistration {
  std::string nolvetId;
  std::string pin;
};

struct UiMessage {
  int id = 0;
  int64_t wParam = 0;
  std::optional<std::u16string> text;              // the UTF-16 payloads
  std::optional<std::string> url;                  // WM_APP_HOST_SERVER_CHOSEN
  std::optional<HostRegistration> registration;    // WM_APP_HOST_REGISTERED
};

}  // namespace quennix
