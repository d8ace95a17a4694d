#include "platform/x11_error_trap.h"

#include <mutex>

namespace quennix {
namespace {
thread_local X11ErrorTrap* t_activeTrap = nullptr;
XErrorHandler g_previousHandler = nullptr;
std::once_flag g_installOnce;
// The server answers requests in order, and an error comes before the answers to later requests:
// once the last request sent has been answered, every error is in and a sync would add a round trip.
void SyncIfUnanswered(Display* display) {
  if (display != nullptr && LastKnownRequestProcessed(display) + 1 < XNextRequest(display)) XSync(display, False);
}
}  // namespace

int HandleTrappedXError(Display* display, XErrorEvent* event) {
  for (X11ErrorTrap* trap = t_activeTrap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->error_ == 0) trap->error_ = event->error_code;
      return 0;
    }
  }
  return g_previousHandler ? g_previousHandler(display, event) : 0;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(t_activeTrap) {
  std::call_once(g_installOnce, [] { g_previousHandler = XSetErrorHandler(HandleTrappedXError); });
  t_activeTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
  SyncIfUnanswered(display_);
  t_activeTrap = outer_;
}

int X11ErrorTrap::Sync() {
  SyncIfUnanswered(display_);
  return error_;
}

}  // namespace quennix
