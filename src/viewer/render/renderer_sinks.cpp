/*
 * Resets the renderer and then routes the session's rectangles, moves, textures and frames to it
 * through lambdas that hold it by reference. The rectangle and move sinks form a chain in which
 * the earlier sink runs before the renderer. The texture sink is replaced outright, so whatever it
 * held before is no longer called.
 */
#include "viewer/render/renderer_sinks.h"

#include "viewer/render/d3d11_renderer.h"
#include "viewer/viewer_session.h"

namespace quennix {

void AttachRenderer(ViewerSession& session, D3D11Renderer& renderer) {
  renderer.ResetForSession();
  // The capture moves the old sink out before the assignment stores the new lambda, so before is
  // the earlier sink and not this one. Attaching twice would lengthen the chain and hand the
  // renderer each rectangle twice.
  session.rectSink = [&renderer, before = std::move(session.rectSink)](const uint8_t* pixels, uint32_t x, uint32_t y,
                                                                        uint32_t w, uint32_t h, uint32_t dw,
                                                                        uint32_t dh, bool present) {
    if (before) before(pixels, x, y, w, h, dw, dh, present);
    renderer.UpdateDesktopRect(pixels, x, y, w, h, dw, dh, present);
  };
  session.moveSink = [&renderer, before = std::move(session.moveSink)](const MoveRect& m) {
    if (before) before(m);
    renderer.ApplyMoveRect(m.srcX, m.srcY, m.width, m.height, m.dstX, m.dstY);
  };
  session.textureSink = [&renderer](const std::shared_ptr<DecodedTexture>& texture, uint32_t slice, uint32_t w,
                                    uint32_t h) { renderer.SetVideoTexture(texture, slice, w, h); };
  session.SetFrameCallbacks(
      [&renderer](const uint8_t* nv12, uint32_t w, uint32_t h) { renderer.UploadVideoFrame(nv12, w, h); },
      [&renderer](const uint8_t* mask, uint32_t cols, uint32_t rows, uint32_t dw, uint32_t dh) {
        renderer.UpdateLosslessMask(mask, cols, rows, dw, dh);
      });
}

}  // namespace quennix
