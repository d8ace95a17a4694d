/*
 * Registers the picture target in use and provides one that paints into memory. Cell updates and
 * moves share one mutex, so a dump cannot catch the canvas halfway through a change.
 */
#include "app/canvas_picture_target.h"

#include "app/app_callbacks.h"
#include "core/canvas_dump.h"
#include "core/clock.h"

namespace quennix {

namespace {
PictureTarget* g_pictureTarget = nullptr;
}

PictureTarget* GetPictureTarget() { return g_pictureTarget; }
void SetPictureTarget(PictureTarget* target) { g_pictureTarget = target; }

CanvasPictureTarget::CanvasPictureTarget()
    : dump_(std::make_unique<CanvasDump>("viewer", CanvasDumpSchedule::Viewer())) {}

CanvasPictureTarget::~CanvasPictureTarget() = default;

void CanvasPictureTarget::UpdateDesktopRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                            uint32_t desktopWidth, uint32_t desktopHeight, bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Resizing comes before painting, since the cell's position refers to the new desktop size; it
  // also happens when no pixels are passed.
  if (canvas_.width() != desktopWidth || canvas_.height() != desktopHeight) canvas_.Resize(desktopWidth, desktopHeight);
  if (pixels) canvas_.Paint(pixels, x, y, w, h);
  // Cells without the present flag only collect in the canvas, so unfinished pictures are neither
  // reported nor dumped.
  if (!present) return;
  OnFramePresented(0);  // the canvas in memory counts as presented
  if (!dump_->Enabled()) return;
  const uint64_t nowMs = NowMicros() / 1000;
  if (dump_->IsDue(nowMs)) dump_->DumpBuffer(canvas_.pixels().data(), canvas_.width(), canvas_.height(), nowMs);
}

void CanvasPictureTarget::ApplyMoveRect(const MoveRect& move) {
  std::lock_guard<std::mutex> lock(mutex_);
  canvas_.Move(move);
}

}  // namespace quennix
