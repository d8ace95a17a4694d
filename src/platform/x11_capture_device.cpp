/*
 * Opens an X display and offers each of its screens as a capturable output. The factory makes a
 * new connection on every call, and the device that receives it closes it on destruction. Screen
 * sources and copiers borrow that same Display pointer, so they must not outlive the device.
 */
#include "platform/x11_capture_device.h"

#include <X11/Xlib.h>
#include <errno.h>

#include "platform/pointer_source.h"
#include "platform/x11_error_trap.h"
#include "platform/x11_screen_copier.h"
#include "platform/x11_screen_source.h"

namespace quennix {
namespace {

class X11CaptureDevice : public CaptureDevice {
 public:
  explicit X11CaptureDevice(Display* display) : display_(display) {}
  ~X11CaptureDevice() override { XCloseDisplay(display_); }

  std::string Description() const override {
    return std::string(ServerVendor(display_)) + " " + std::to_string(VendorRelease(display_));
  }

  bool EnumOutput(uint32_t index, CaptureOutputDesc& out) override {
    if (index >= uint32_t(ScreenCount(display_))) return false;
    Window rootReturn = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    X11ErrorTrap trap(display_);
    XGetGeometry(display_, RootWindow(display_, int(index)), &rootReturn, &x, &y, &w, &h, &border, &depth);
    out.deviceName = std::string(DisplayString(display_));
    // A display string without a dot gets the screen number: ":0" with index 1 becomes ":0.1".
    if (out.deviceName.find('.') == std::string::npos) out.deviceName.append(".").append(std::to_string(index));
    out.desktop = {0, 0, int32_t(w), int32_t(h)};
    // A failed geometry request leaves both sizes at 0, and the output is still listed, but as not
    // attached; false means only that the index is past the last screen.
    out.attached = trap.Sync() == 0 && w > 0 && h > 0;
    return true;
  }

  std::unique_ptr<ScreenDuplication> DuplicateOutput(uint32_t index, uint32_t& code) override {
    if (index >= uint32_t(ScreenCount(display_))) return code = kCaptureUnsupported, nullptr;
    return X11ScreenSource::Create(display_, int(index), code);
  }

  void PrimaryScreenSize(uint32_t& width, uint32_t& height) override {
    CaptureOutputDesc desc;
    width = height = 0;
    if (!EnumOutput(uint32_t(DefaultScreen(display_)), desc) || !desc.attached) return;
    // The desktop rectangle starts at 0,0, so its right and bottom edges are the width and height.
    width = uint32_t(desc.desktop.right);
    height = uint32_t(desc.desktop.bottom);
  }

  std::unique_ptr<ScreenCopier> CreateScreenCopier(uint32_t&) override {
    return std::make_unique<X11ScreenCopier>(display_, DefaultScreen(display_));
  }

  bool GetCursorInfo(CursorState& out) override {
    return PointerSource(display_, DefaultRootWindow(display_)).Query(out);
  }

 private:
  Display* display_;
};

}  // namespace

std::shared_ptr<CaptureDevice> OpenX11CaptureDevice(const std::string& displayName, uint32_t& error) {
  errno = 0;
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) {
    // errno was cleared before the open, so a nonzero value comes from this attempt; ENOENT fills
    // in otherwise, so a failure always has a nonzero code.
    error = errno != 0 ? uint32_t(errno) : uint32_t(ENOENT);
    return nullptr;
  }
  return std::make_shared<X11CaptureDevice>(display);
}

CaptureDeviceFactory X11CaptureDeviceFactory(const std::string& displayName) {
  return [displayName](uint32_t& error) { return OpenX11CaptureDevice(displayName, error); };
}

}  // namespace quennix
