/*
 * Switches the caller's own X connection to detectable key repeat through Xkb; a null display
 * gives false.
 */
#include "platform/x11_key_repeat.h"

#include <X11/XKBlib.h>

namespace quennix {

bool EnableDetectableKeyRepeat(void* xDisplay) {
  if (xDisplay == nullptr) return false;
  Bool supported = False;
  XkbSetDetectableAutoRepeat(static_cast<Display*>(xDisplay), True, &supported);
  XFlush(static_cast<Display*>(xDisplay));
  return supported == True;
}

}  // namespace quennix
