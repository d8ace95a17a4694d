#pragma once
// The X11 capture device: one connection to an X display. Outputs are the display's screens; a
// duplication needs MIT-SHM, DAMAGE, XFIXES and RANDR, the screen copier only the core protocol.
#include <memory>
#include <string>

#include "platform/capture_device.h"

namespace quennix {

// Opens displayName (empty: $DISPLAY). Null when the display cannot be opened.
std::shared_ptr<CaptureDevice> OpenX11CaptureDevice(const std::string& displayName, uint32_t& error);

// A factory that opens the given display on every call.
CaptureDeviceFactory X11CaptureDeviceFactory(const std::string& displayName = "");

}  // namespace quennix
