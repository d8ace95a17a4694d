// D3D11Renderer: the render thread, which owns the context, uploads what producers staged and
// presents.
#include <QCoreApplication>
#include <QEvent>

#include <pthread.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/thread_priority.h"
#include "viewer/render/canvas_dump_wait.h"
#include "viewer/render/d3d11_renderer.h"
#include "viewer/render/fit_letterbox.h"
#include "viewer/render/renderer_gpu.h"

namespace quennix {
namespace {

constexpr const char* kTag = "D3D11Renderer";
constexpr uint64_t kDirtyWaitMs = 8;
// Presents while changes keep coming are at least this far apart: a flood of frames costs at most
// 125 presents a second, and a change after a quiet spell is presented at once.
constexpr uint64_t kPresentSpacingUs = 8000;
constexpr GLuint64 kFrameLatencyWaitNs = 50'000'000;

uint64_t NowMs() { return NowMicros() / 1000; }

// Best effort: presents keep their pace on a busy machine.
void RaiseRenderThreadPriority() {
  std::string detail;
  if (RaiseThreadPriority(detail) == ThreadPriority::kUnchanged) {
    Log(kLogWarn, kTag, "Render thread priority not raised: " + detail);
  } else {
    Log(kLogInfo, kTag, "Render thread priority raised: " + detail);
  }
}

}  // namespace

void D3D11Renderer::RenderThread(std::promise<StartResult> started) {
  pthread_setname_np(pthread_self(), "viewer-render");  // told apart in per-thread figures
  {
    RendererGpu gpu;
    const StartResult result = StartDevice(gpu);
    // Raised once the context (and the driver's own threads) exist, so that only this thread runs
    // ahead of the rest.
    if (result == StartResult::kStarted) RaiseRenderThreadPriority();
    started.set_value(result);
    if (result == StartResult::kStarted) RenderLoop(gpu);
    gpu.Release();
  }
  // Qt deletes a context's share group later, on the thread that made it; this thread runs no
  // event loop, so that deletion runs here before the thread ends.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

D3D11Renderer::StartResult D3D11Renderer::StartDevice(RendererGpu& gpu) {
  if (!gpu.context.Create(window_)) {
    Log(kLogError, kTag, "No OpenGL 3.3 core context for the window.");
    return StartResult::kNoDevice;
  }
  GLint maxSize = 0;
  gpu.gl().glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  maxTextureSize_ = maxSize > 0 ? static_cast<uint32_t>(maxSize) : 0;
  tearing_ = gpu.context.TearingOn();
  device_ = std::make_shared<DecodingDevice>(DecodingDevice{gpu.context.context()});
  if (!CompileShaders(gpu.gl(), gpu.programs)) return StartResult::kNoShaders;
  gpu.CreateFixedObjects();
  // A software rasteriser draws with the CPU: a frame of the canvas alone at 1:1 is cheaper put on
  // the window as it is, from shared memory.
  const char* renderer = reinterpret_cast<const char*>(gpu.gl().glGetString(GL_RENDERER));
  const std::string name = renderer != nullptr ? renderer : "";
  const bool software = name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
                        name.find("Software Rasterizer") != std::string::npos;
  if (software && !earlierPresenting_) gpu.picture.Open(gpu.partialPresent.DisplayName(), nativeWindow_);
  return StartResult::kStarted;
}

std::optional<uint64_t> D3D11Renderer::NextTimeoutMs() {
  std::optional<uint64_t> timeout;
  if (dirty_.load()) timeout = kDirtyWaitMs;
  if (canvasDump_.Enabled()) {
    const uint64_t untilDump = MillisUntilNextDump(canvasDump_.Schedule(), NowMs()) + 1;
    if (!timeout || untilDump < *timeout) timeout = untilDump;
  }
  return timeout;
}

bool D3D11Renderer::WaitForWork(std::optional<uint64_t> timeoutMs) {
  std::unique_lock<std::mutex> lock(eventMutex_);
  const auto woken = [this] { return stop_ || work_; };
  if (timeoutMs) {
    eventCv_.wait_for(lock, std::chrono::milliseconds(*timeoutMs), woken);
  } else {
    eventCv_.wait(lock, woken);
  }
  if (stop_) return false;
  work_ = false;
  return true;
}

void D3D11Renderer::RenderLoop(RendererGpu& gpu) {
  while (WaitForWork(NextTimeoutMs())) {
    if (canvasDump_.Enabled()) {
      const uint64_t t = NowMs();
      if (canvasDump_.IsDue(t)) DumpCanvas(gpu, t);
    }
    DrawWholeFrameIfPending(gpu);
    if (!dirty_.load()) continue;
    if (!WaitForPresentSlot()) break;
    WaitForFrameLatency(gpu);
    const uint64_t t0 = NowMicros();
    if (!DrawFrame(gpu)) continue;
    lastPresentUs_ = NowMicros();
    if (presentCallback_) presentCallback_(lastPresentUs_ - t0);
  }
}

// Changes that arrive meanwhile are drawn with this frame: dirty is only cleared when it is drawn.
bool D3D11Renderer::WaitForPresentSlot() {
  if (earlierPresenting_ || lastPresentUs_ == 0) return true;
  const uint64_t now = NowMicros();
  if (now >= lastPresentUs_ + kPresentSpacingUs) return true;
  std::unique_lock<std::mutex> lock(eventMutex_);
  eventCv_.wait_for(lock, std::chrono::microseconds(lastPresentUs_ + kPresentSpacingUs - now), [this] { return stop_; });
  return !stop_;
}

// At most one frame in flight: the previous frame's fence, waited for a bounded time so a stalled
// present never blocks the thread.
void D3D11Renderer::WaitForFrameLatency(RendererGpu& gpu) {
  if (gpu.frameFence == nullptr) return;
  gpu.gl().glClientWaitSync(gpu.frameFence, GL_SYNC_FLUSH_COMMANDS_BIT, kFrameLatencyWaitNs);
  gpu.gl().glDeleteSync(gpu.frameFence);
  gpu.frameFence = nullptr;
}

// The driver sizes the window's back buffer again only on a swap, and partial presents never swap:
// after a resize the buffer would keep its old size and the picture would be cut and shifted. So
// a new size swaps once before the draw, to get a buffer of that size, and the frame drawn into it
// is presented whole with a swap too.
void D3D11Renderer::AdoptWindowSize(RendererGpu& gpu) {
  const uint32_t width = pendingWidth_.load(), height = pendingHeight_.load();
  if (width == backWidth_ && height == backHeight_) return;
  backWidth_ = width;
  backHeight_ = height;
  gpu.back.valid = false;
  if (!gpu.partialPresent.Available()) return;
  gpu.context.Swap();
  gpu.back.swapPending = true;
}

void D3D11Renderer::Present(RendererGpu& gpu, const WindowRect& rect) {
  if (gpu.back.swapPending) {
    gpu.back.swapPending = false;
    gpu.context.Swap();
    // What the back buffer holds after a swap is undefined: the next frame draws everything.
    gpu.back.valid = false;
  } else if (gpu.partialPresent.Available()) {
    gpu.partialPresent.Present(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
  } else {
    gpu.context.Swap();
  }
  if (gpu.frameFence) gpu.gl().glDeleteSync(gpu.frameFence);
  gpu.frameFence = gpu.gl().glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

bool D3D11Renderer::DrawFrame(RendererGpu& gpu) {
  FrameState frame;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Cleared with the staging locked, before anything is read: every change marked so far is in
    // this frame, every later one marks the next. Another pass may have drawn it meanwhile.
    if (!dirty_.exchange(false)) return false;
    // The window's new size applies from this draw on.
    AdoptWindowSize(gpu);
    if (PicturePathFitsLocked(gpu)) {
      UploadStagedLocked(gpu, CanvasUpload::kSizeOnly);
      XFrame picture = StagePictureLocked(gpu);
      const bool cursor = BlendCursorLocked(gpu, picture);
      lock.unlock();
      PresentPicture(gpu, picture, cursor);
      return true;
    }
    UploadStagedLocked(gpu);
    if (!gpu.desktop || !gpu.programs.desktop) return false;
    frame = SnapshotLocked(gpu);
  }
  gpu.shown.valid = false;
  const Letterbox box = FitLetterbox(backWidth_, backHeight_, frame.desktopWidth, frame.desktopHeight);
  if (box.width < 1.0f || box.height < 1.0f) return false;
  const Viewport viewport = ViewportFor(box);
  if (viewport.width < 1 || viewport.height < 1) return false;
  const DesktopPass pass = PassFor(frame, viewport, box.scale);
  CursorDraw cursor;
  if (drawCursor_.load()) cursor = PrepareCursor(gpu, backWidth_, backHeight_, frame.desktopWidth, frame.desktopHeight);
  const WindowRect damage = FrameDamage(gpu, pass, viewport, frame, cursor);
  QOpenGLExtraFunctions& gl = gpu.gl();
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glScissor(damage.x0, damage.y0, damage.x1 - damage.x0, damage.y1 - damage.y0);
  DrawDesktop(gpu, frame, gpu.context.DefaultFramebuffer(), viewport, pass);
  if (cursor.draw) DrawCursor(gpu, cursor, backWidth_, backHeight_);
  gl.glDisable(GL_SCISSOR_TEST);
  BackBufferState& back = gpu.back;
  const bool swapped = back.swapPending;
  Present(gpu, damage);
  back.valid = gpu.partialPresent.Available() && !swapped;
  back.pass = pass;
  const int drawn[4] = {viewport.x, viewport.y, viewport.width, viewport.height};
  std::copy(std::begin(drawn), std::end(drawn), back.viewport);
  back.width = backWidth_;
  back.height = backHeight_;
  back.canvasDamaged = false;
  back.cursorDrawn = cursor.draw;
  back.cursor = cursor.rect;
  return true;
}

WindowRect D3D11Renderer::FrameDamage(RendererGpu& gpu, DesktopPass pass, const Viewport& viewport,
                                      const FrameState& frame, const CursorDraw& cursor) {
  const WindowRect all{0, 0, static_cast<int>(backWidth_), static_cast<int>(backHeight_)};
  const BackBufferState& back = gpu.back;
  const int drawn[4] = {viewport.x, viewport.y, viewport.width, viewport.height};
  // Any change of size, place or program draws the whole window.
  if (fullRedraw_.exchange(false) || !back.valid || back.pass != pass ||
      !std::equal(std::begin(drawn), std::end(drawn), back.viewport) || back.width != backWidth_ ||
      back.height != backHeight_ || (earlierPresenting_ && pass != DesktopPass::kCopy)) {
    return all;
  }
  WindowRect damage;
  if (back.canvasDamaged) damage.Join(CanvasToWindow(back.canvasDamage, pass, viewport, frame));
  if (back.cursorDrawn) damage.Join(back.cursor);
  if (cursor.draw) damage.Join(cursor.rect);
  damage = damage.Clipped(all.x1, all.y1);
  // Nothing known to have changed (a cell that did not fit, say): draw it all.
  return damage.Empty() ? all : damage;
}

// The window pixels whose value can depend on the canvas pixels of r. At 1:1 a copy maps them one
// to one; scaled, a window pixel reads the canvas within two texels of its footprint (the area
// filter's taps, the bilinear sample, the probe of the cell beside), so r grows by a margin first.
WindowRect D3D11Renderer::CanvasToWindow(const DirtyRect& r, DesktopPass pass, const Viewport& viewport,
                                         const FrameState& frame) const {
  const int top = viewport.y + viewport.height;  // OpenGL rows count from the bottom
  if (pass == DesktopPass::kCopy) {
    const int y0 = static_cast<int>(std::min(r.y, frame.desktopHeight));
    return WindowRect{viewport.x + static_cast<int>(r.x), top - y0 - static_cast<int>(r.h),
                      viewport.x + static_cast<int>(r.x + r.w), top - y0};
  }
  const double sx = double(viewport.width) / double(std::max(frame.desktopWidth, 1u));
  const double sy = double(viewport.height) / double(std::max(frame.desktopHeight, 1u));
  const DirtyRect f = ScaledFootprint(r, sx, sy, uint32_t(std::max(viewport.width, 0)),
                                      uint32_t(std::max(viewport.height, 0)));
  return WindowRect{viewport.x + int(f.x), top - int(f.y + f.h), viewport.x + int(f.x + f.w), top - int(f.y)};
}

D3D11Renderer::Viewport D3D11Renderer::ViewportFor(const Letterbox& box) const {
  const long x0 = std::lround(box.x), x1 = std::lround(box.x + box.width);
  const long y0 = std::lround(box.y), y1 = std::lround(box.y + box.height);
  // OpenGL counts rows from the bottom of the window.
  return Viewport{static_cast<int>(x0), static_cast<int>(static_cast<long>(backHeight_) - y1),
                  static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

void D3D11Renderer::UploadStagedLocked(RendererGpu& gpu, CanvasUpload canvas) {
  QOpenGLExtraFunctions& gl = gpu.gl();
  if (resetPending_) {
    resetPending_ = false;
    gpu.back.valid = false;
    for (GlTexture* t : {&gpu.desktop, &gpu.mask, &gpu.videoY, &gpu.videoUV}) ReleaseTexture(gl, *t);
    gpu.shownMask.clear();
  }
  UploadCanvasLocked(gpu, canvas);
  if (maskChanged_) {
    maskChanged_ = false;
    // The pixels that change are those of cells that switched between canvas and video.
    if (gpu.shownMask.size() == mask_.size() && gpu.mask.width == maskCols_ && gpu.mask.height == maskRows_) {
      AddCellDamage(gpu, [&](size_t i) { return gpu.shownMask[i] != mask_[i]; });
    } else {
      gpu.back.valid = false;
    }
    gpu.shownMask = mask_;
    if (EnsureTexture(gl, gpu.mask, GL_R8, maskCols_, maskRows_) == 0)
      UploadTextureRect(gl, gpu.mask, GL_RED, 0, 0, maskCols_, maskRows_, mask_.data(), maskCols_);
  }
  // A new video picture changes only the cells that show video.
  if (video_.changed) AddCellDamage(gpu, [&](size_t i) { return gpu.shownMask[i] == 0; });
  UploadVideoLocked(gpu);
}

void D3D11Renderer::AddCellDamage(RendererGpu& gpu, const std::function<bool(size_t)>& pick) const {
  if (gpu.shownMask.size() != size_t{maskCols_} * maskRows_) return;
  const DirtyRect cells = CellBounds(maskCols_, maskRows_, canvas_.width(), canvas_.height(), pick);
  if (cells.w != 0 && cells.h != 0) gpu.back.AddCanvasDamage(cells);
}

void D3D11Renderer::UploadCanvasLocked(RendererGpu& gpu, CanvasUpload mode) {
  QOpenGLExtraFunctions& gl = gpu.gl();
  const uint32_t width = canvas_.width(), height = canvas_.height();
  if (canvasResized_) {
    canvasResized_ = false;
    dirtyRects_.Clear();
    gpu.shown.valid = false;
    if (const GLenum error = EnsureTexture(gl, gpu.desktop, GL_RGBA8, width, height); error != 0) {
      Log(kLogError, kTag, "Failed to create desktop texture: 0x" + HexCode(error));
      return;
    }
    UploadTextureRect(gl, gpu.desktop, GL_BGRA, 0, 0, width, height, canvas_.At(0, 0), width);
    gpu.desktopStale = false;
    gpu.back.valid = false;
    return;
  }
  if (!gpu.desktop || mode == CanvasUpload::kSizeOnly) return;
  if (gpu.desktopStale || mode == CanvasUpload::kTextureOnly) {
    UploadTextureRect(gl, gpu.desktop, GL_BGRA, 0, 0, width, height, canvas_.At(0, 0), width);
    gpu.desktopStale = false;
    gpu.back.valid = false;
    if (mode == CanvasUpload::kChanged) dirtyRects_.Clear();
    return;
  }
  for (const DirtyRect& r : dirtyRects_.Rects()) {
    UploadTextureRect(gl, gpu.desktop, GL_BGRA, r.x, r.y, r.w, r.h, canvas_.At(r.x, r.y), width);
    gpu.back.AddCanvasDamage(r);
  }
  dirtyRects_.Clear();
}

void D3D11Renderer::UploadVideoLocked(RendererGpu& gpu) {
  if (!video_.changed) return;
  video_.changed = false;
  QOpenGLExtraFunctions& gl = gpu.gl();
  const uint32_t w = video_.width, h = video_.height;
  if (video_.layout == VideoLayout::kNone || EnsureTexture(gl, gpu.videoY, GL_R8, w, h) != 0 ||
      EnsureTexture(gl, gpu.videoUV, GL_RG8, w >> 1, h >> 1) != 0) {
    ReleaseTexture(gl, gpu.videoY);
    ReleaseTexture(gl, gpu.videoUV);
    return;
  }
  if (video_.layout == VideoLayout::kGpu) {
    CopyDecodedSliceLocked(gpu);
    return;
  }
  UploadTextureRect(gl, gpu.videoY, GL_RED, 0, 0, w, h, video_.luma.data(), w);
  UploadTextureRect(gl, gpu.videoUV, GL_RG, 0, 0, w >> 1, h >> 1, video_.chroma.data(), w >> 1);
}

// One copy on the device per plane, from the decoder's array slice into the video textures.
void D3D11Renderer::CopyDecodedSliceLocked(RendererGpu& gpu) {
  QOpenGLExtraFunctions& gl = gpu.gl();
  const struct {
    GLuint array;
    const GlTexture& target;
  } planes[] = {{video_.texture->lumaArray, gpu.videoY}, {video_.texture->chromaArray, gpu.videoUV}};
  for (const auto& plane : planes) {
    const GLint w = static_cast<GLint>(plane.target.width), h = static_cast<GLint>(plane.target.height);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, gpu.copyFramebuffers[0]);
    gl.glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, plane.array, 0,
                                 static_cast<GLint>(video_.slice));
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gpu.copyFramebuffers[1]);
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, plane.target.id, 0);
    gl.glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  gl.glBindFramebuffer(GL_FRAMEBUFFER, gpu.context.DefaultFramebuffer());
}

D3D11Renderer::FrameState D3D11Renderer::SnapshotLocked(const RendererGpu& gpu) const {
  FrameState frame;
  frame.desktopWidth = gpu.desktop.width;
  frame.desktopHeight = gpu.desktop.height;
  frame.videoPresent = videoPresent_ && gpu.mask && gpu.videoY && gpu.videoUV && gpu.programs.composite;
  frame.allLossless = allLossless_;
  frame.videoWidth = gpu.videoY.width;
  frame.videoHeight = gpu.videoY.height;
  frame.composite = compositeConstants_;
  return frame;
}

}  // namespace quennix
