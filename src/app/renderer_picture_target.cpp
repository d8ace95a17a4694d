/*
 * Passes the viewer session's picture updates on to the renderer and, in barcode mode, collects
 * the strip's pixels on the way. Decoded cells and uploaded NV12 frames feed the same strip, which
 * OnPresented decodes after a present to get a latency sample.
 */
#include "app/renderer_picture_target.h"

#include "app/app_callbacks.h"
#include "app/app_state.h"
#include "core/stats/session_stats.h"
#include "viewer/render/d3d11_renderer.h"

namespace quennix {

void RendererPictureTarget::OnPresented(uint64_t presentUs) {
  if (barcode_) {
    // Either step may yield nothing: the strip may not decode, or the decoded value may give no
    // latency. No sample is added then, but the present is still counted below.
    if (const auto value = strip_.Decode()) {
      if (const auto ms = latency_.OnDecoded(*value, BarcodeClockMs())) SessionStats::Instance().AddBarcodeLatency(*ms);
    }
  }
  OnFramePresented(presentUs);
}

void RendererPictureTarget::UpdateDesktopRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                              uint32_t desktopWidth, uint32_t desktopHeight, bool present) {
  // A present request carries no pixels, so the pointer is tested before copying. The strip starts
  // at the desktop's origin: a cell whose left edge is at kWidth or beyond cannot touch it and is
  // passed over.
  if (barcode_ && pixels && y < BarcodeStrip::kHeight && x < BarcodeStrip::kWidth) strip_.CopyRect(pixels, x, y, w, h);
  renderer_.UpdateDesktopRect(pixels, x, y, w, h, desktopWidth, desktopHeight, present);
}

void RendererPictureTarget::ApplyMoveRect(const MoveRect& m) {
  renderer_.ApplyMoveRect(m.srcX, m.srcY, m.width, m.height, m.dstX, m.dstY);
}

void RendererPictureTarget::UpdateLosslessMask(const uint8_t* mask, uint32_t cols, uint32_t rows,
                                               uint32_t desktopWidth, uint32_t desktopHeight) {
  renderer_.UpdateLosslessMask(mask, cols, rows, desktopWidth, desktopHeight);
}

void RendererPictureTarget::UploadVideoFrame(const uint8_t* nv12, uint32_t width, uint32_t height) {
  if (barcode_) {
    // The frame's size and the desktop's are separate arguments, because a video frame need not
    // have the size of the desktop it shows.
    strip_.SampleLuma(nv12, width, height, static_cast<uint32_t>(g_remoteDesktopWidth.load()),
                      static_cast<uint32_t>(g_remoteDesktopHeight.load()));
  }
  renderer_.UploadVideoFrame(nv12, width, height);
}

void RendererPictureTarget::PresentNv12Frame(const uint8_t* nv12, uint32_t width, uint32_t height) {
  renderer_.PresentNv12Frame(nv12, width, height);
}

void RendererPictureTarget::SetVideoTexture(const std::shared_ptr<DecodedTexture>& texture, uint32_t slice,
                                            uint32_t width, uint32_t height) {
  renderer_.SetVideoTexture(texture, slice, width, height);
}

void RendererPictureTarget::ResetForSession() { renderer_.ResetForSession(); }

std::shared_ptr<DecodingDevice> RendererPictureTarget::DecodingDeviceForVideo() { return renderer_.Device(); }

bool RendererPictureTarget::SupportsVideo() const { return renderer_.VideoSupport(); }

}  // namespace quennix
