#pragma once
// Where the viewer session's pictures go: the renderer of the remote-session window. The sinks
// call it from the session's threads; an implementation guards itself.
#include <cstdint>
#include <memory>

#include "core/wire/move_rect.h"
#include "viewer/video_decoder.h"

namespace quennix {

class PictureTarget {
 public:
  virtual ~PictureTarget() = default;
  // One decoded cell (present false), or with no pixels the request to present.
  virtual void UpdateDesktopRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                 uint32_t desktopWidth, uint32_t desktopHeight, bool present) = 0;
  virtual void ApplyMoveRect(const MoveRect& move) = 0;
  virtual void UpdateLosslessMask(const uint8_t* mask, uint32_t cols, uint32_t rows, uint32_t desktopWidth,
                                  uint32_t desktopHeight) = 0;
  virtual void UploadVideoFrame(const uint8_t* nv12, uint32_t width, uint32_t height) = 0;
  virtual void PresentNv12Frame(const uint8_t* nv12, uint32_t width, uint32_t height) = 0;
  virtual void SetVideoTexture(const std::shared_ptr<DecodedTexture>& texture, uint32_t slice, uint32_t width,
                               uint32_t height) = 0;
  // A new viewer session starts from nothing (no picture of the one before).
  virtual void ResetForSession() {}
  // The device pictures may be decoded on (null: decode on the CPU), and whether it shows video.
  virtual std::shared_ptr<DecodingDevice> DecodingDeviceForVideo() { return nullptr; }
  virtual bool SupportsVideo() const { return false; }
};

// The process's target (set at start-up on the UI thread before any session exists), or null.
PictureTarget* GetPictureTarget();
void SetPictureTarget(PictureTarget* target);

}  // namespace quennix
