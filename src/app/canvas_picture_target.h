#pragma once
// A picture target without a screen: the cells are painted into a BGRA canvas kept in memory,
// and with QUENNIX_DUMP_CANVAS set each presented picture is dumped on the viewer's schedule.
#include <memory>
#include <mutex>

#include "app/picture_target.h"
#include "viewer/bgra_canvas.h"

namespace quennix {

class CanvasDump;

class CanvasPictureTarget : public PictureTarget {
 public:
  CanvasPictureTarget();
  ~CanvasPictureTarget() override;

  void UpdateDesktopRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         uint32_t desktopWidth, uint32_t desktopHeight, bool present) override;
  void ApplyMoveRect(const MoveRect& move) override;
  void UpdateLosslessMask(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void UploadVideoFrame(const uint8_t*, uint32_t, uint32_t) override {}
  void PresentNv12Frame(const uint8_t*, uint32_t, uint32_t) override {}
  void SetVideoTexture(const std::shared_ptr<DecodedTexture>&, uint32_t, uint32_t, uint32_t) override {}

 private:
  std::mutex mutex_;
  BgraCanvas canvas_;
  std::unique_ptr<CanvasDump> dump_;
};

}  // namespace quennix
