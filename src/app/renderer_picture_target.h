#pragma once
// The viewer's pictures into the renderer of the remote-session window. In barcode mode the strip
// in the picture's corner is collected on the way and read after every present.
#include "app/picture_target.h"
#include "viewer/window/barcode_strip.h"

namespace quennix {

class D3D11Renderer;

class RendererPictureTarget : public PictureTarget {
 public:
  RendererPictureTarget(D3D11Renderer& renderer, bool barcodeMode) : renderer_(renderer), barcode_(barcodeMode) {}

  // The renderer's present callback (render thread): the barcode's latency sample, then the
  // presentation counters.
  void OnPresented(uint64_t presentUs);

  void UpdateDesktopRect(const uint8_t* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         uint32_t desktopWidth, uint32_t desktopHeight, bool present) override;
  void ApplyMoveRect(const MoveRect& move) override;
  void UpdateLosslessMask(const uint8_t* mask, uint32_t cols, uint32_t rows, uint32_t desktopWidth,
                          uint32_t desktopHeight) override;
  void UploadVideoFrame(const uint8_t* nv12, uint32_t width, uint32_t height) override;
  void PresentNv12Frame(const uint8_t* nv12, uint32_t width, uint32_t height) override;
  void SetVideoTexture(const std::shared_ptr<DecodedTexture>& texture, uint32_t slice, uint32_t width,
                       uint32_t height) override;
  void ResetForSession() override;
  std::shared_ptr<DecodingDevice> DecodingDeviceForVideo() override;
  bool SupportsVideo() const override;

 private:
  D3D11Renderer& renderer_;
  const bool barcode_;
  BarcodeStrip strip_;
  BarcodeLatency latency_;  // render thread
};

}  // namespace quennix
