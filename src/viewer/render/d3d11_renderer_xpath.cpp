// D3D11Renderer: frames at 1:1 of the canvas alone on a software rasteriser, put on the window from
// a shared-memory image instead of drawn with OpenGL. The window then shows the canvas pixels as
// they are, so only the changed rectangles are copied into the image and sent, the cursor blended
// over its own small rectangle, and nothing is uploaded, drawn or read back by the rasteriser.
#include <algorithm>
#include <cstring>

#include "viewer/render/d3d11_renderer.h"
#include "viewer/render/renderer_gpu.h"

namespace quennix {
namespace {

// Source over destination by the source's alpha, rounded as the blend unit rounds.
uint8_t Blend(uint8_t src, uint8_t dst, uint32_t alpha) {
  return static_cast<uint8_t>((src * alpha + dst * (255 - alpha) + 127) / 255);
}

}  // namespace

bool D3D11Renderer::PicturePathFitsLocked(RendererGpu& gpu) const {
  if (!gpu.picture.IsOpen() || canvas_.width() == 0 || (videoPresent_ && !allLossless_)) return false;
  const Letterbox box = FitLetterbox(backWidth_, backHeight_, canvas_.width(), canvas_.height());
  return box.scale == 1.0f && gpu.picture.EnsureImage(canvas_.width(), canvas_.height());
}

// Under the renderer mutex: the canvas's changes into the image.
XFrame D3D11Renderer::StagePictureLocked(RendererGpu& gpu) {
  XFrame frame;
  const uint32_t width = canvas_.width(), height = canvas_.height();
  const Letterbox box = FitLetterbox(backWidth_, backHeight_, width, height);
  frame.x = static_cast<int>(box.x);
  frame.y = static_cast<int>(box.y);
  frame.width = width;
  frame.height = height;
  PictureState& shown = gpu.shown;
  frame.whole = fullRedraw_.exchange(false) || !shown.valid || shown.width != backWidth_ ||
                shown.height != backHeight_ || shown.x != frame.x || shown.y != frame.y;
  const auto copy = [&](const DirtyRect& r) {
    for (uint32_t row = 0; row < r.h; ++row)
      std::memcpy(gpu.picture.Row(r.y + row) + size_t{r.x} * 4, canvas_.At(r.x, r.y + row), size_t{r.w} * 4);
  };
  if (frame.whole) {
    copy(DirtyRect{0, 0, width, height});
  } else {
    for (const DirtyRect& r : dirtyRects_.Rects()) {
      copy(r);
      frame.rects.push_back(r);
    }
  }
  dirtyRects_.Clear();
  gpu.desktopStale = true;
  return frame;
}

// The cursor over its rectangle of the canvas (cut at the canvas's edges), as packed pixels.
bool D3D11Renderer::BlendCursorLocked(XFrame& frame) {
  std::lock_guard<std::mutex> lock(cursorMutex_);
  const CursorStaging& c = cursor_;
  if (!drawCursor_.load() || !c.state.visible || !c.haveShape || c.shapeWidth == 0 || c.shapeHeight == 0) return false;
  uint32_t w = c.state.width, h = c.state.height;
  if (w > CursorUpdatePacket::kMaxShapeSide || h > CursorUpdatePacket::kMaxShapeSide) {
    w = c.shapeWidth;
    h = c.shapeHeight;
  }
  // A state without a size draws the shape 16 remote pixels wide or high.
  const int64_t cw = w == 0 ? 16 : w, ch = h == 0 ? 16 : h;
  const int64_t x0 = std::max<int64_t>(c.state.x, 0), y0 = std::max<int64_t>(c.state.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{c.state.x} + cw, frame.width);
  const int64_t y1 = std::min<int64_t>(int64_t{c.state.y} + ch, frame.height);
  if (x1 <= x0 || y1 <= y0) return false;
  frame.cursor = DirtyRect{uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
  frame.cursorPixels.resize(size_t(x1 - x0) * size_t(y1 - y0) * 4);
  uint8_t* out = frame.cursorPixels.data();
  for (int64_t y = y0; y < y1; ++y) {
    // Nearest texel of the shape, as the cursor's quad samples it.
    const size_t ty = size_t((y - c.state.y) * c.shapeHeight / ch);
    for (int64_t x = x0; x < x1; ++x, out += 4) {
      const size_t tx = size_t((x - c.state.x) * c.shapeWidth / cw);
      const uint8_t* s = &c.shape[(ty * c.shapeWidth + tx) * 4];
      const uint8_t* d = canvas_.At(uint32_t(x), uint32_t(y));
      for (int k = 0; k < 3; ++k) out[k] = Blend(s[k], d[k], s[3]);
      out[3] = 0xFF;
    }
  }
  return true;
}

void D3D11Renderer::PresentPicture(RendererGpu& gpu, const XFrame& frame, bool cursor) {
  X11ShmPresenter& p = gpu.picture;
  PictureState& shown = gpu.shown;
  const int bw = static_cast<int>(backWidth_), bh = static_cast<int>(backHeight_);
  const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
  if (frame.whole) {
    // The black bars around the picture, then the picture.
    p.FillBlack(0, 0, bw, frame.y);
    p.FillBlack(0, frame.y + h, bw, bh - frame.y - h);
    p.FillBlack(0, frame.y, frame.x, h);
    p.FillBlack(frame.x + w, frame.y, bw - frame.x - w, h);
    p.Put(0, 0, w, h, frame.x, frame.y);
  } else {
    for (const DirtyRect& r : frame.rects)
      p.Put(int(r.x), int(r.y), int(r.w), int(r.h), frame.x + int(r.x), frame.y + int(r.y));
    // Where the cursor was shows the canvas again.
    if (shown.cursorDrawn) {
      const DirtyRect& r = shown.cursor;
      p.Put(int(r.x), int(r.y), int(r.w), int(r.h), frame.x + int(r.x), frame.y + int(r.y));
    }
  }
  if (cursor) {
    const DirtyRect& r = frame.cursor;
    p.PutPixels(frame.cursorPixels.data(), int(r.w), int(r.h), frame.x + int(r.x), frame.y + int(r.y));
  }
  p.Finish();
  shown.valid = true;
  shown.width = backWidth_;
  shown.height = backHeight_;
  shown.x = frame.x;
  shown.y = frame.y;
  shown.cursorDrawn = cursor;
  shown.cursor = frame.cursor;
  // What the OpenGL back buffer holds is no longer what the window shows.
  gpu.back.valid = false;
}

}  // namespace quennix
