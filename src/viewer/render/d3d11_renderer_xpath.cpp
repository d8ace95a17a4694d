// D3D11Renderer: frames of the canvas alone on a software rasteriser, at 1:1 or shrunk by at most
// half, put on the window from a shared-memory image instead of drawn with OpenGL. At 1:1 the
// window shows the canvas pixels as they are; shrunk, the area filter runs here over the changed
// part only. Only the changed rectangles go to the server, the cursor is blended over its own small
// rectangle, and nothing is uploaded to, drawn or read back by the rasteriser.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "viewer/render/area_shrink.h"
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
  const uint32_t dw = canvas_.width(), dh = canvas_.height();
  if (!gpu.picture.IsOpen() || dw == 0 || (videoPresent_ && !allLossless_)) return false;
  const Letterbox box = FitLetterbox(backWidth_, backHeight_, dw, dh);
  if (box.scale == 1.0f) return gpu.picture.EnsureImage(dw, dh);
  // Shrunk by at most half with the area filter: the same taps, computed here.
  const Viewport v = ViewportFor(box);
  if (!sharpScaling_ || v.width < 1 || v.height < 1 || !AreaShrinkFits(dw, uint32_t(v.width)) ||
      !AreaShrinkFits(dh, uint32_t(v.height)))
    return false;
  return gpu.picture.EnsureImage(uint32_t(v.width), uint32_t(v.height));
}

// Under the renderer mutex: the canvas's changes into the image, as they are at 1:1 or shrunk.
XFrame D3D11Renderer::StagePictureLocked(RendererGpu& gpu) {
  XFrame frame;
  const uint32_t dw = canvas_.width(), dh = canvas_.height();
  const Letterbox box = FitLetterbox(backWidth_, backHeight_, dw, dh);
  const bool scaled = box.scale != 1.0f;
  const Viewport v = ViewportFor(box);
  frame.x = scaled ? v.x : static_cast<int>(box.x);
  frame.y = scaled ? static_cast<int>(backHeight_) - v.y - v.height : static_cast<int>(box.y);
  frame.width = scaled ? uint32_t(v.width) : dw;
  frame.height = scaled ? uint32_t(v.height) : dh;
  frame.scale = box.scale;
  frame.boxX = box.x;
  frame.boxY = box.y;
  PictureState& shown = gpu.shown;
  frame.whole = fullRedraw_.exchange(false) || !shown.valid || shown.width != backWidth_ ||
                shown.height != backHeight_ || shown.x != frame.x || shown.y != frame.y ||
                shown.frameWidth != frame.width || shown.frameHeight != frame.height;
  if (scaled && (gpu.xAxis.source != dw || gpu.xAxis.target != frame.width)) gpu.xAxis = MakeAreaAxis(dw, frame.width);
  if (scaled && (gpu.yAxis.source != dh || gpu.yAxis.target != frame.height))
    gpu.yAxis = MakeAreaAxis(dh, frame.height);
  // r in canvas pixels; out in the image's.
  const auto draw = [&](const DirtyRect& r) -> DirtyRect {
    if (!scaled) {
      for (uint32_t row = 0; row < r.h; ++row)
        std::memcpy(gpu.picture.Row(r.y + row) + size_t{r.x} * 4, canvas_.At(r.x, r.y + row), size_t{r.w} * 4);
      return r;
    }
    // The target pixels whose footprint can reach r, as for a scaled frame drawn with OpenGL.
    const double sx = double(frame.width) / double(dw), sy = double(frame.height) / double(dh);
    const DirtyRect out = ScaledFootprint(r, sx, sy, frame.width, frame.height);
    if (out.w == 0 || out.h == 0) return DirtyRect{};
    AreaShrinkRect(canvas_.At(0, 0), size_t{dw} * 4, gpu.xAxis, gpu.yAxis, out.x, out.y, out.x + out.w, out.y + out.h,
                   gpu.picture.Row(0), gpu.picture.Stride());
    return out;
  };
  if (frame.whole) {
    draw(DirtyRect{0, 0, dw, dh});
  } else {
    for (const DirtyRect& r : dirtyRects_.Rects()) {
      const DirtyRect put = draw(r);
      if (put.w != 0 && put.h != 0) frame.rects.push_back(put);
    }
  }
  dirtyRects_.Clear();
  gpu.desktopStale = true;
  return frame;
}

// The cursor over its rectangle of the picture (cut at the picture's edges), as packed pixels: the
// shape's nearest texel at each pixel centre inside its quad, as the cursor program draws it.
bool D3D11Renderer::BlendCursorLocked(RendererGpu& gpu, XFrame& frame) {
  std::lock_guard<std::mutex> lock(cursorMutex_);
  const CursorStaging& c = cursor_;
  if (!drawCursor_.load() || !c.state.visible || !c.haveShape || c.shapeWidth == 0 || c.shapeHeight == 0) return false;
  uint32_t w = c.state.width, h = c.state.height;
  if (w > CursorUpdatePacket::kMaxShapeSide || h > CursorUpdatePacket::kMaxShapeSide) {
    w = c.shapeWidth;
    h = c.shapeHeight;
  }
  // A state without a size draws the shape 16 remote pixels wide or high.
  const double s = frame.scale;
  const double sw = double(w == 0 ? 16 : w) * s, sh = double(h == 0 ? 16 : h) * s;
  const double left = double(c.state.x) * s + frame.boxX - frame.x, top = double(c.state.y) * s + frame.boxY - frame.y;
  const int64_t x0 = std::max<int64_t>(int64_t(std::ceil(left - 0.5)), 0);
  const int64_t y0 = std::max<int64_t>(int64_t(std::ceil(top - 0.5)), 0);
  const int64_t x1 = std::min<int64_t>(int64_t(std::ceil(left + sw - 0.5)), frame.width);
  const int64_t y1 = std::min<int64_t>(int64_t(std::ceil(top + sh - 0.5)), frame.height);
  if (x1 <= x0 || y1 <= y0) return false;
  frame.cursor = DirtyRect{uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
  frame.cursorPixels.resize(size_t(x1 - x0) * size_t(y1 - y0) * 4);
  uint8_t* out = frame.cursorPixels.data();
  for (int64_t y = y0; y < y1; ++y) {
    const size_t ty = std::min(size_t((double(y) + 0.5 - top) / sh * c.shapeHeight), size_t{c.shapeHeight} - 1);
    const uint8_t* under = gpu.picture.Row(uint32_t(y));
    for (int64_t x = x0; x < x1; ++x, out += 4) {
      const size_t tx = std::min(size_t((double(x) + 0.5 - left) / sw * c.shapeWidth), size_t{c.shapeWidth} - 1);
      const uint8_t* src = &c.shape[(ty * c.shapeWidth + tx) * 4];
      const uint8_t* d = under + size_t(x) * 4;
      for (int k = 0; k < 3; ++k) out[k] = Blend(src[k], d[k], src[3]);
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
  shown.frameWidth = frame.width;
  shown.frameHeight = frame.height;
  shown.cursorDrawn = cursor;
  shown.cursor = frame.cursor;
  // What the OpenGL back buffer holds is no longer what the window shows.
  gpu.back.valid = false;
}

}  // namespace quennix
