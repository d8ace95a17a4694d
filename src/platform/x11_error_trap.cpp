#include "platform/x11_error_trap.h"

#include <mutex>

namespace quennix {
namespace {
thread_local X11ErrorTrap* t_activeTrap = nullptr;
XErrorHandler g_previousHandler = nullptr;
std::once_flag g_installOnce;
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
  if (display_ != nullptr) XSync(display_, False);
  t_activeTrap = outer_;
}

int X11ErrorTrap::Sync() {
  if (display_ != nullptr) XSync(display_, False);
  return error_;
}

}  // namespace quennix
