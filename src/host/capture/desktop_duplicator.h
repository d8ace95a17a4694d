#pragma once
// Captures one display of the host. The main engine duplicates an output (picture, changed and
// moved rectangles, pointer state and shape); where no duplication exists at all a plain-copy
// engine copies the primary screen and finds changes by comparing 128 x 128 blocks. While a
// duplication is lost, a caller that insists on a picture gets a one-off plain copy.
//
// All decisions here run against the CaptureDevice interface, so they work on any device that
// keeps its contract. Used by the session's capture thread only; no lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/capture/captured_frame.h"
#include "platform/capture_device.h"
#include "platform/wake_event.h"
#include "platform/x11_capture_device.h"

namespace quennix {

class DesktopDuplicator {
 public:
  // The default device is the X display named by $DISPLAY.
  explicit DesktopDuplicator(CaptureDeviceFactory openDevice = X11CaptureDeviceFactory());
  ~DesktopDuplicator();
  DesktopDuplicator(const DesktopDuplicator&) = delete;
  DesktopDuplicator& operator=(const DesktopDuplicator&) = delete;

  // Releases everything, then tries duplication, else the plain copy; false only when both fail.
  bool Initialize();
  // timeoutMs up to a second; forceFrame asks for a whole picture even when nothing changed. True when the
  // frame now holds a new capture; false leaves it as it was (a texture of another size may be gone).
  bool CaptureFrame(uint32_t timeoutMs, CapturedFrame& frame, bool forceFrame);
  void Release();
  // Any thread: ends the capture thread's wait early (it has work other than the picture).
  void Wake() { wake_.Notify(); }
  // The capture thread, before it looks for that work: takes the wake-up given so far.
  void TakeWake() { wake_.Drain(); }

  std::shared_ptr<CaptureDevice> GetDevice() const { return device_; }
  // The captured size, each rounded down to an even number.
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool gdiMode() const { return gdiMode_; }

 private:
  bool InitDxgi();
  bool SetupGdiFallback();
  bool CaptureGdiFrame(CapturedFrame& frame);
  void ReleaseGdiResources();
  bool FallbackResult(CapturedFrame& frame, bool forceFrame);
  void CollectRects(const CaptureFrameInfo& info, int32_t w, int32_t h, CapturedFrame& frame);
  void CollectPointer(const CaptureFrameInfo& info, CapturedFrame& frame);
  void CompareBlocks(CapturedFrame& frame);

  CaptureDeviceFactory openDevice_;
  std::shared_ptr<CaptureDevice> device_;
  WakeEvent wake_;  // before the duplication, which polls its descriptor
  std::unique_ptr<ScreenDuplication> duplication_;
  int64_t nextDuplicationAttempt_ = 0;
  uint32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> pointerShapeBuffer_;
  int32_t shapeCounter_ = 0;
  bool gdiMode_ = false;
  std::unique_ptr<ScreenCopier> copier_;  // made by the first plain copy
  std::vector<uint8_t> gdiPixels_;        // width x height x 4, top-down BGRA rows
  std::vector<uint8_t> previousGdiFrame_;
  std::vector<ScreenRect> dirtyBuffer_;
  std::vector<CaptureMove> moveBuffer_;
};

}  // namespace quennix
